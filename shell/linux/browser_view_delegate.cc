#include "shell/linux/browser_view_delegate.h"

#include "shell/linux/views_window_delegate.h"

namespace lwv_shell {

bool BrowserViewDelegate::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> /*browser_view*/,
                                                    CefRefPtr<CefBrowserView> popup_browser_view,
                                                    bool is_devtools) {
  // The layer keeps the window from here on.
  CefWindow::CreateTopLevelWindow(new ViewsWindowDelegate(
      popup_browser_view, is_devtools ? WINDOW_TYPE_DEVTOOLS : WINDOW_TYPE_POPUP));
  return true;
}

}  // namespace lwv_shell
