// Answers /api/browser on the shell's request host: lists the external
// browsers found on the machine, and opens an address in one of them or in
// the desktop's default browser. A local file (a file:/// address) is first
// served by the preview server of its folder, and that server's address is
// opened instead, so the page runs from an HTTP origin.
//
// Methods, in any letter case: "list" answers {"browsers":[...]} (204,
// text/plain); "open" (url, browser, usedefaultapp) answers no body: 204
// opened, 400 a bad address or no browser named, 404 a browser not
// installed or a missing file, 500 a failed launch or preview server. Only
// http, https and file addresses are ever handed to a browser program.
//
// Threaded: listing and opening run on a worker. Opening in the default
// browser may wait for the desktop's opener to end (seconds, on a desktop
// where it runs the browser itself), and a file address may start a
// preview server; neither may hold the IO thread, which every other load
// of the shell shares. A request with no known method is answered 400 at
// once.
//
// The handler shares the launcher and the preview servers with the client:
// nothing waits for a worker, and the client lets go of both when the shell
// shuts down while a slow opener or a slow disk may still hold one.

#ifndef SHELL_CEF_OBJECTS_PREVIEW_HANDLER_H_
#define SHELL_CEF_OBJECTS_PREVIEW_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/preview_manager_base.h"
#include "shell/http_server/server_manager.h"

namespace lwv_shell {

class PreviewHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method { kNone = 0, kList = 1, kOpen = 2 };

  // Each may be null: a request that needs a missing one answers 500.
  PreviewHandler(std::shared_ptr<PreviewManagerBase> preview_manager,
                 CefRefPtr<file_io::FileIOManagerBase> file_services,
                 std::shared_ptr<http_server::ServerManager> server_manager);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~PreviewHandler() override = default;
  void DoWork() override;

 private:
  int OpenUrl();
  int ListBrowsers();

  int method_ = kNone;
  const std::shared_ptr<PreviewManagerBase> preview_manager_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  const std::shared_ptr<http_server::ServerManager> server_manager_;
  std::string url_;
  std::string browser_;
  bool use_default_app_ = false;
  int status_ = 400;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(PreviewHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_PREVIEW_HANDLER_H_
