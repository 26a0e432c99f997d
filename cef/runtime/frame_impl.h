// The layer's frame: what the engine reported of one frame of a browser.
// Any thread; state under the frame's own mutex.

#ifndef CEF_RUNTIME_FRAME_IMPL_H_
#define CEF_RUNTIME_FRAME_IMPL_H_

#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "runtime/engine.h"
#include "runtime/mutex.h"

namespace cef_runtime {

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  FrameImpl(CefRefPtr<BrowserImpl> browser, FrameId id, FrameId parent, std::string name);

  // Bookkeeping from the engine's reports.
  void SetUrl(const std::string& url);
  void SetName(const std::string& name);
  void Invalidate();  // detached, or the browser closed
  FrameId id() const { return id_; }
  FrameId parent_id() const { return parent_; }

  // CefFrame
  bool IsValid() override;
  bool IsMain() override;
  int64_t GetIdentifier() override;
  CefString GetName() override;
  CefString GetURL() override;
  CefRefPtr<CefFrame> GetParent() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

 private:
  // Set at construction and never changed: read without the lock. The
  // browser outlives its frames' use: it drops them only when it closes,
  // and a frame keeps it alive while anyone holds the frame.
  const CefRefPtr<BrowserImpl> browser_;
  const FrameId id_;
  const FrameId parent_;

  Mutex mutex_;
  std::string name_ ABSL_GUARDED_BY(mutex_);
  std::string url_ ABSL_GUARDED_BY(mutex_);
  bool valid_ ABSL_GUARDED_BY(mutex_) = true;

  IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_FRAME_IMPL_H_
