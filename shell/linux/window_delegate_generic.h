// What one top-level window of the shell is and does: its title and icons,
// its first and smallest size, the main window's maximized state, and its
// close check. ViewsWindowDelegate forwards the browser layer's window
// callbacks here. TID_UI only.
//
// The main window closes in two rounds: the first close check asks the web
// application to confirm (SkarnCefClient::RequestClose) and keeps the
// window; when the web application, or the handshake's time limit, closes
// the main browser, the layer asks again, and the window saves its
// geometry in section "WindowInfo" and goes. DevTools and pop-up windows
// close at once and keep no geometry.

#ifndef SHELL_LINUX_WINDOW_DELEGATE_GENERIC_H_
#define SHELL_LINUX_WINDOW_DELEGATE_GENERIC_H_

#include <string>

#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/preference_manager_base.h"

namespace lwv_shell {

enum WindowType : int {
  WINDOW_TYPE_MAIN = 0,
  WINDOW_TYPE_DEVTOOLS = 1,
  WINDOW_TYPE_POPUP = 2,
};

class WindowDelegateGeneric {
 public:
  // The title of the main window.
  static constexpr char kMainWindowTitle[] = "Vorlax Lumen Weave";
  // The icon files in the resources folder.
  static constexpr char kAppIconFile[] = "product_logo_128.png";
  static constexpr char kWindowIconFile[] = "product_logo_16.png";
  // The size of the window in automation mode, whatever is stored, so
  // screenshots compare across runs.
  static constexpr int kAutomationWindowWidth = 1282;
  static constexpr int kAutomationWindowHeight = 1026;
  static constexpr int kDevToolsWindowWidth = 1800;
  static constexpr int kDevToolsWindowHeight = 1500;

  // The main window. `preferences` is not owned and may be null (logged;
  // no geometry is then read or saved). `resources_folder` holds the icon
  // files ("" for none).
  WindowDelegateGeneric(CefRefPtr<CefBrowserView> browser_view,
                        CefRefPtr<cef_objects::SkarnCefClient> client,
                        preferences::PreferenceManagerBase* preferences, WindowType type,
                        const std::string& resources_folder, bool automation_mode);
  // A DevTools or pop-up window.
  WindowDelegateGeneric(CefRefPtr<CefBrowserView> browser_view, WindowType type);
  WindowDelegateGeneric(const WindowDelegateGeneric&) = delete;
  WindowDelegateGeneric& operator=(const WindowDelegateGeneric&) = delete;

  // 1024 by 680 for every window.
  CefSize GetMinimumSize();
  // Title, icons and maximized state; then the browser view is added,
  // the window shown and the view focused. The main window becomes the
  // process's main window (shell/core/main_window_holder.h).
  void OnWindowCreated(CefRefPtr<CefWindow> window);
  void OnWindowDestroyed(CefRefPtr<CefWindow> window);
  // DevTools: 0, 0, 1800 by 1500. Main window: the stored geometry (0, 0,
  // 1024 by 680 by default) kept reachable: the size between the minimum
  // and the work area's, and the frame at the work area's corner when too
  // little of its top edge would be on the work area to drag (logged); a
  // window elsewhere on the root, as on a second monitor, keeps its place.
  // 0, 0, 1282 by 1026 in automation mode.
  // Pop-ups and a main window without preferences: empty (the layer
  // places the window).
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window);
  bool CanClose(CefRefPtr<CefWindow> window);

 private:
  bool IsMain() const { return window_type_ == WINDOW_TYPE_MAIN; }
  // Loads the PNG file of the resources folder; null (logged) when the
  // file is missing, empty or not an image.
  CefRefPtr<CefImage> LoadIcon(const char* file_name);

  CefRefPtr<CefBrowserView> browser_view_;
  CefRefPtr<cef_objects::SkarnCefClient> client_;
  preferences::PreferenceManagerBase* const preferences_ = nullptr;
  const WindowType window_type_;
  const std::string resources_folder_;
  const bool automation_mode_ = false;
};

// Stores the window's geometry in the "WindowInfo" section: its frame's
// origin, its size and whether it is maximized.
void SaveWindowGeometry(CefRefPtr<CefWindow> window,
                        preferences::PreferenceManagerBase* preferences);

// The window manager's frame around the window: its left and top extents
// from the window's "_NET_FRAME_EXTENTS". Both 0, logged, when the window
// manager set none.
void GetWindowFrameExtents(CefWindowHandle window, int* left, int* top);

// Shrinks `window` so that it fits the work area with the frame the window
// manager puts around it, at the work area's corner: the frame's buttons
// stay on the screen. False, the window as it is, while the manager tells
// no frame size (some tell it only once the window is shown; none runs).
bool FitFrameIntoWorkArea(CefRefPtr<CefWindow> window);

// The screen's work area on CEF's X display: the first desktop's
// "_NET_WORKAREA", else the whole screen (unbounded without a display).
CefRect WorkArea();

}  // namespace lwv_shell

#endif  // SHELL_LINUX_WINDOW_DELEGATE_GENERIC_H_
