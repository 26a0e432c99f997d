// The browser layer's delegate of every browser view of the shell: each
// DevTools or pop-up view the layer makes for one of them gets a top-level
// window of its own. TID_UI only.

#ifndef SHELL_LINUX_BROWSER_VIEW_DELEGATE_H_
#define SHELL_LINUX_BROWSER_VIEW_DELEGATE_H_

#include "include/views/cef_browser_view.h"
#include "include/views/cef_browser_view_delegate.h"

namespace lwv_shell {

class BrowserViewDelegate : public CefBrowserViewDelegate {
 public:
  BrowserViewDelegate() = default;

  // Opens a window for the new view ("DevTools" for DevTools); true.
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                 CefRefPtr<CefBrowserView> popup_browser_view,
                                 bool is_devtools) override;

 private:
  ~BrowserViewDelegate() override = default;

  IMPLEMENT_REFCOUNTING(BrowserViewDelegate);
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_BROWSER_VIEW_DELEGATE_H_
