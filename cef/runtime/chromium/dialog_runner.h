// A page's own dialogs (alert, confirm, prompt, leaving the page) and its
// file inputs, shown with the layer's native dialog library.
//
// Each dialog blocks a thread of a small pool ("lwv-dialog") until the user
// closes it, never the pipe's reader; the answer goes back to the page's
// session. After Stop an answer reaches nobody; BrowserThreads::Stop closes
// the dialogs still open and joins the pool.

#ifndef CEF_RUNTIME_CHROMIUM_DIALOG_RUNNER_H_
#define CEF_RUNTIME_CHROMIUM_DIALOG_RUNNER_H_

#include <atomic>
#include <memory>
#include <string>

#include "runtime/chromium/devtools_json.h"
#include "runtime/chromium/devtools_pipe.h"
#include "runtime/engine.h"

namespace cef_runtime {

class DialogRunner {
 public:
  DialogRunner();
  ~DialogRunner();

  // Page.javascriptDialogOpening or Page.fileChooserOpened of `session`.
  void Show(std::shared_ptr<DevToolsPipe> pipe, const std::string& method, const Json& params,
            const std::string& session);
  void Stop();

 private:
  // Shared with the dialogs' work, which may outlive the runner.
  std::shared_ptr<std::atomic<bool>> stopped_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_DIALOG_RUNNER_H_
