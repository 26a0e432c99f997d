#include "shell/linux/views_window_delegate.h"

namespace lwv_shell {

ViewsWindowDelegate::ViewsWindowDelegate(CefRefPtr<CefBrowserView> browser_view,
                                         CefRefPtr<cef_objects::SkarnCefClient> client,
                                         preferences::PreferenceManagerBase* preferences,
                                         WindowType type, const std::string& resources_folder,
                                         bool automation_mode)
    : generic_(std::make_unique<WindowDelegateGeneric>(browser_view, client, preferences, type,
                                                       resources_folder, automation_mode)) {}

ViewsWindowDelegate::ViewsWindowDelegate(CefRefPtr<CefBrowserView> browser_view,
                                         WindowType type)
    : generic_(std::make_unique<WindowDelegateGeneric>(browser_view, type)) {}

CefSize ViewsWindowDelegate::GetMinimumSize(CefRefPtr<CefView> /*view*/) {
  return generic_->GetMinimumSize();
}

void ViewsWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  generic_->OnWindowCreated(window);
}

void ViewsWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow> window) {
  generic_->OnWindowDestroyed(window);
}

CefRect ViewsWindowDelegate::GetInitialBounds(CefRefPtr<CefWindow> window) {
  return generic_->GetInitialBounds(window);
}

bool ViewsWindowDelegate::CanClose(CefRefPtr<CefWindow> window) {
  return generic_->CanClose(window);
}

}  // namespace lwv_shell
