// The browser layer's delegate of every top-level window of the shell: the
// main window, DevTools windows and pop-up windows. It forwards each
// callback to its WindowDelegateGeneric, which it owns. TID_UI only.

#ifndef SHELL_LINUX_VIEWS_WINDOW_DELEGATE_H_
#define SHELL_LINUX_VIEWS_WINDOW_DELEGATE_H_

#include <memory>
#include <string>

#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/preference_manager_base.h"
#include "shell/linux/window_delegate_generic.h"

namespace lwv_shell {

class ViewsWindowDelegate : public CefWindowDelegate {
 public:
  // The main window (see WindowDelegateGeneric). The client is kept alive
  // for as long as the window is.
  ViewsWindowDelegate(CefRefPtr<CefBrowserView> browser_view,
                      CefRefPtr<cef_objects::SkarnCefClient> client,
                      preferences::PreferenceManagerBase* preferences, WindowType type,
                      const std::string& resources_folder, bool automation_mode);
  // A DevTools or pop-up window.
  ViewsWindowDelegate(CefRefPtr<CefBrowserView> browser_view, WindowType type);

  CefSize GetMinimumSize(CefRefPtr<CefView> view) override;
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  bool CanClose(CefRefPtr<CefWindow> window) override;

 private:
  ~ViewsWindowDelegate() override = default;

  std::unique_ptr<WindowDelegateGeneric> generic_;

  IMPLEMENT_REFCOUNTING(ViewsWindowDelegate);
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_VIEWS_WINDOW_DELEGATE_H_
