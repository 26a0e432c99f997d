#include "shell/linux/window_delegate_generic.h"

#include "shell/automation/automation_manager.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <vector>

#include "include/cef_image.h"
#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/preference_keys.h"

// Last: Xlib's macros (None, Success, Status...) would clash with the names
// of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lwv_shell {

namespace keys = preferences;

WindowDelegateGeneric::WindowDelegateGeneric(CefRefPtr<CefBrowserView> browser_view,
                                             CefRefPtr<cef_objects::SkarnCefClient> client,
                                             preferences::PreferenceManagerBase* preferences,
                                             WindowType type,
                                             const std::string& resources_folder,
                                             bool automation_mode)
    : browser_view_(browser_view),
      client_(client),
      preferences_(preferences),
      window_type_(type),
      resources_folder_(resources_folder),
      automation_mode_(automation_mode) {
  if (!preferences_) LOG(WARNING) << "Null preference manager pointer in WindowDelegateGeneric";
}

WindowDelegateGeneric::WindowDelegateGeneric(CefRefPtr<CefBrowserView> browser_view,
                                             WindowType type)
    : browser_view_(browser_view), window_type_(type) {}

CefSize WindowDelegateGeneric::GetMinimumSize() {
  return CefSize(keys::kDefaultWindowWidth, keys::kDefaultWindowHeight);
}

void WindowDelegateGeneric::OnWindowCreated(CefRefPtr<CefWindow> window) {
  if (!window) return;
  if (IsMain()) {
    window->SetTitle(kMainWindowTitle);
  } else if (window_type_ == WINDOW_TYPE_DEVTOOLS) {
    window->SetTitle("DevTools");
  }
  if (IsMain() && !resources_folder_.empty()) {
    if (CefRefPtr<CefImage> icon = LoadIcon(kAppIconFile)) window->SetWindowAppIcon(icon);
    if (CefRefPtr<CefImage> icon = LoadIcon(kWindowIconFile)) window->SetWindowIcon(icon);
  }
  if (IsMain() && !automation_mode_ && preferences_) {
    bool maximized = false;
    preferences_->GetBool(keys::kWindowInfoSection, keys::kWindowMaximizedKey, &maximized,
                          false);
    if (maximized) window->Maximize();
  }
  if (browser_view_) window->AddChildView(browser_view_);
  window->Show();
  if (browser_view_) browser_view_->RequestFocus();
  if (IsMain()) core::SetMainWindow(window, window->GetWindowHandle());
}

void WindowDelegateGeneric::OnWindowDestroyed(CefRefPtr<CefWindow> /*window*/) {
  browser_view_ = nullptr;
}

CefRect WindowDelegateGeneric::GetInitialBounds(CefRefPtr<CefWindow> /*window*/) {
  if (window_type_ == WINDOW_TYPE_DEVTOOLS) {
    // Shrunk to the work area, so its close button stays on the screen.
    const CefRect area = WorkArea();
    return CefRect(0, 0, std::min(kDevToolsWindowWidth, area.width),
                   std::min(kDevToolsWindowHeight, area.height));
  }
  if (!IsMain() || !preferences_) return CefRect();
  if (automation_mode_) return CefRect(0, 0, kAutomationWindowWidth, kAutomationWindowHeight);
  int left = 0, top = 0;
  int width = keys::kDefaultWindowWidth, height = keys::kDefaultWindowHeight;
  preferences_->GetInt(keys::kWindowInfoSection, keys::kWindowLeftKey, &left, 0);
  preferences_->GetInt(keys::kWindowInfoSection, keys::kWindowTopKey, &top, 0);
  preferences_->GetInt(keys::kWindowInfoSection, keys::kWindowWidthKey, &width,
                       keys::kDefaultWindowWidth);
  preferences_->GetInt(keys::kWindowInfoSection, keys::kWindowHeightKey, &height,
                       keys::kDefaultWindowHeight);
  return CefRect(left, top, width, height);
}

bool WindowDelegateGeneric::CanClose(CefRefPtr<CefWindow> window) {
  if (!IsMain()) return true;
  // While a script plays (or a stopped one still winds down) the window
  // stays.
  std::shared_ptr<automation::AutomationManager> automation =
      client_ ? client_->GetAutomationManager() : nullptr;
  if (automation && automation->IsBusy()) return false;
  // True: the web application has just been asked and decides.
  if (client_ && client_->RequestClose()) return false;
  if (preferences_ && window) SaveWindowGeometry(window, preferences_);
  return true;
}

void SaveWindowGeometry(CefRefPtr<CefWindow> window,
                        preferences::PreferenceManagerBase* preferences) {
  if (!window || !preferences) return;
  const CefRect bounds = window->GetBoundsInScreen();
  // Stored as the frame's origin, which is what GetInitialBounds gives back.
  int left_extent = 0, top_extent = 0;
  GetWindowFrameExtents(window->GetWindowHandle(), &left_extent, &top_extent);
  preferences->SetInt(keys::kWindowInfoSection, keys::kWindowWidthKey, bounds.width);
  preferences->SetInt(keys::kWindowInfoSection, keys::kWindowHeightKey, bounds.height);
  preferences->SetInt(keys::kWindowInfoSection, keys::kWindowLeftKey, bounds.x - left_extent);
  preferences->SetInt(keys::kWindowInfoSection, keys::kWindowTopKey, bounds.y - top_extent);
  preferences->SetBool(keys::kWindowInfoSection, keys::kWindowMaximizedKey,
                       window->IsMaximized());
}

CefRefPtr<CefImage> WindowDelegateGeneric::LoadIcon(const char* file_name) {
  const std::string path = resources_folder_ + "/" + file_name;
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
  CefRefPtr<CefImage> image = CefImage::CreateImage();
  if (data.empty() || !image || !image->AddPng(1.0f, data.data(), data.size())) {
    LOG(ERROR) << "Failed to load application icon file " << path;
    return nullptr;
  }
  return image;
}

CefRect WorkArea() {
  Display* display = cef_get_xdisplay();
  if (!display) return CefRect(0, 0, INT_MAX, INT_MAX);
  const int screen = DefaultScreen(display);
  CefRect area(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  // EWMH's _NET_WORKAREA: x, y, width, height of each desktop, the first
  // here (the screen less panels and docks); the screen without a manager.
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &items, &bytes_after, &data) == Success &&
      data && format == 32 && items == 4) {
    const long* values = reinterpret_cast<const long*>(data);
    if (values[2] > 0 && values[3] > 0) {
      area.width = static_cast<int>(std::min<long>(values[2], area.width));
      area.height = static_cast<int>(std::min<long>(values[3], area.height));
    }
  }
  if (data) XFree(data);
  return area;
}

void GetWindowFrameExtents(CefWindowHandle window, int* left, int* top) {
  *left = 0;
  *top = 0;
  Display* display = cef_get_xdisplay();
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  const int status =
      display && window
          ? XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False),
                               0, 4, False, AnyPropertyType, &type, &format, &items,
                               &bytes_after, &data)
          : BadWindow;
  // Format-32 items arrive as the platform's long, whatever its width.
  if (status == Success && format == 32 && items == 4 && bytes_after == 0 && data) {
    const long* extents = reinterpret_cast<const long*>(data);
    *left = static_cast<int>(extents[0]);
    *top = static_cast<int>(extents[2]);
  } else {
    LOG(ERROR) << "Failed to retrieve XLib window extents";
  }
  if (data) XFree(data);
}

}  // namespace lwv_shell
