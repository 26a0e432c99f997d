#include "shell/linux/window_delegate_generic.h"

#include "shell/automation/automation_manager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>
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
  // Fitted before it shows where the manager tells its frame's size
  // ahead, else once the manager has framed it.
  const bool fit = window_type_ == WINDOW_TYPE_DEVTOOLS;
  const bool fitted = fit && FitFrameIntoWorkArea(window);
  if (browser_view_) window->AddChildView(browser_view_);
  window->Show();
  if (fit && !fitted) FitFrameIntoWorkArea(window);
  if (browser_view_) browser_view_->RequestFocus();
  if (IsMain()) core::SetMainWindow(window, window->GetWindowHandle());
}

void WindowDelegateGeneric::OnWindowDestroyed(CefRefPtr<CefWindow> /*window*/) {
  browser_view_ = nullptr;
}

namespace {

// `stored` (a client size and its frame's origin, from a file that may be
// hand-edited, damaged, or from a monitor since unplugged) made one that
// `area` shows; see GetInitialBounds.
CefRect FitStoredBounds(const CefRect& stored, const CefRect& area) {
  // Of the window's top edge, where the manager puts the title bar, this
  // much stays on the work area: enough to catch with the pointer and drag
  // the window back.
  constexpr int64_t kMinGrip = 64;
  // 64-bit: the stored values are any int, the sums of two of them not.
  const int64_t area_left = area.x, area_top = area.y;
  const int64_t area_right = area_left + area.width, area_bottom = area_top + area.height;
  const int64_t min_width = keys::kDefaultWindowWidth, min_height = keys::kDefaultWindowHeight;
  const int64_t width =
      std::clamp<int64_t>(stored.width, min_width, std::max<int64_t>(area.width, min_width));
  const int64_t height =
      std::clamp<int64_t>(stored.height, min_height, std::max<int64_t>(area.height, min_height));
  const int64_t left = stored.x, top = stored.y;
  const int64_t grip = std::min(left + width, area_right) - std::max(left, area_left);
  const bool reachable = grip >= kMinGrip && top >= area_top && top + kMinGrip <= area_bottom;
  // As on a first start: the work area's corner.
  return CefRect(reachable ? stored.x : area.x, reachable ? stored.y : area.y,
                 static_cast<int>(width), static_cast<int>(height));
}

}  // namespace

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
  const CefRect bounds = FitStoredBounds(CefRect(left, top, width, height), WorkArea());
  if (bounds != CefRect(left, top, width, height)) {
    LOG(WARNING) << "Stored window geometry " << left << "," << top << " " << width << "x"
                 << height << " does not fit the work area; using " << bounds.x << ","
                 << bounds.y << " " << bounds.width << "x" << bounds.height;
  }
  return bounds;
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

namespace {

// The 32-bit items of `window`'s `property` (at most `max_items`); empty
// when it has none. Format-32 items arrive as the platform's long,
// whatever its width.
std::vector<long> LongItems(Display* display, Window window, const char* property,
                            long max_items) {
  std::vector<long> items;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  if (display && window &&
      XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, max_items,
                         False, AnyPropertyType, &type, &format, &count, &bytes_after,
                         &data) == Success &&
      data && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

// _NET_FRAME_EXTENTS of `window`: left, right, top, bottom; empty while the
// window manager set none.
std::vector<long> FrameExtents(Display* display, CefWindowHandle window) {
  std::vector<long> extents = LongItems(display, window, "_NET_FRAME_EXTENTS", 4);
  if (extents.size() != 4) extents.clear();
  return extents;
}

// The window manager lists `name` in _NET_SUPPORTED.
bool ManagerSupports(Display* display, const char* name) {
  // EWMH lists a few dozen atoms; a manager listing more is still read
  // this far.
  constexpr long kMaxSupported = 1024;
  const std::vector<long> supported =
      LongItems(display, DefaultRootWindow(display), "_NET_SUPPORTED", kMaxSupported);
  const long wanted = static_cast<long>(XInternAtom(display, name, False));
  return std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

}  // namespace

CefRect WorkArea() {
  Display* display = cef_get_xdisplay();
  if (!display) return CefRect(0, 0, INT_MAX, INT_MAX);
  const int screen = DefaultScreen(display);
  CefRect area(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  // EWMH's _NET_WORKAREA: x, y, width, height of each desktop, the first
  // here (the screen less panels and docks); the screen without a manager.
  const std::vector<long> values =
      LongItems(display, DefaultRootWindow(display), "_NET_WORKAREA", 4);
  if (values.size() == 4 && values[0] >= 0 && values[1] >= 0 && values[0] < area.width &&
      values[1] < area.height && values[2] > 0 && values[3] > 0) {
    area.x = static_cast<int>(values[0]);
    area.y = static_cast<int>(values[1]);
    area.width = static_cast<int>(std::min<long>(values[2], area.width - area.x));
    area.height = static_cast<int>(std::min<long>(values[3], area.height - area.y));
  }
  return area;
}

bool FitFrameIntoWorkArea(CefRefPtr<CefWindow> window) {
  Display* display = cef_get_xdisplay();
  const CefWindowHandle handle = window ? window->GetWindowHandle() : 0;
  if (!display || !handle || !ManagerSupports(display, "_NET_REQUEST_FRAME_EXTENTS")) {
    return false;
  }
  // The manager answers with the property (some only once they manage the
  // window); one that does not answer in this time leaves the size as it is.
  constexpr auto kAnswerTimeout = std::chrono::milliseconds(500);
  constexpr auto kPollInterval = std::chrono::milliseconds(5);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = handle;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  std::vector<long> extents;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while ((extents = FrameExtents(display, handle)).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  // Sizes from another client: bounded before they shrink the window.
  constexpr long kMaxExtent = 512;
  for (long extent : extents) {
    if (extent < 0 || extent > kMaxExtent) return false;
  }
  const CefRect area = WorkArea();
  const CefRect bounds = window->GetBoundsInScreen();
  const int width = std::min(bounds.width, area.width - static_cast<int>(extents[0] + extents[1]));
  const int height =
      std::min(bounds.height, area.height - static_cast<int>(extents[2] + extents[3]));
  if (width > 0 && height > 0) window->SetBounds(CefRect(area.x, area.y, width, height));
  return true;
}

void GetWindowFrameExtents(CefWindowHandle window, int* left, int* top) {
  const std::vector<long> extents = FrameExtents(cef_get_xdisplay(), window);
  if (extents.empty()) LOG(ERROR) << "Failed to retrieve XLib window extents";
  *left = extents.empty() ? 0 : static_cast<int>(extents[0]);
  *top = extents.empty() ? 0 : static_cast<int>(extents[2]);
}

}  // namespace lwv_shell
