// The process-wide record of the main top-level window and its native X11
// window.
//
// The main window's delegate sets it once the window exists; the entry point
// clears it at shut-down. The file dialogs, the eyedropper, the browser
// client and the automation code read it from the UI thread, the IO thread
// and automation threads, so every access goes through the holder's mutex
// and readers get their own counted reference: a window released by a
// concurrent SetMainWindow stays alive for as long as a reader holds it.

#ifndef SHELL_CORE_MAIN_WINDOW_HOLDER_H_
#define SHELL_CORE_MAIN_WINDOW_HOLDER_H_

#include "include/cef_base.h"
#include "include/views/cef_window.h"
#include "runtime/mutex.h"

namespace lwv_shell {
namespace core {

class MainWindowHolder {
 public:
  MainWindowHolder() = default;
  MainWindowHolder(const MainWindowHolder&) = delete;
  MainWindowHolder& operator=(const MainWindowHolder&) = delete;
  // Releases the window reference it still holds.
  ~MainWindowHolder() = default;

  // Replaces the window (null clears it) and the native handle (0 for
  // none). The new window is referenced before the old one is released, and
  // the old one is released after the mutex is given back, so a window
  // whose destruction reaches the holder cannot deadlock.
  void Set(CefRefPtr<CefWindow> window, cef_window_handle_t native_handle);

  // A counted reference to the window, or null.
  CefRefPtr<CefWindow> window() const;
  // The X11 window id, or 0.
  cef_window_handle_t native_handle() const;
  // Both, taken together so they belong to the same window.
  void Get(CefRefPtr<CefWindow>* window, cef_window_handle_t* native_handle) const;

 private:
  mutable cef_runtime::Mutex mutex_;
  CefRefPtr<CefWindow> window_ ABSL_GUARDED_BY(mutex_);
  cef_window_handle_t native_handle_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Sets the process-wide record (see MainWindowHolder::Set).
void SetMainWindow(CefRefPtr<CefWindow> window, cef_window_handle_t native_handle);

// The process-wide record; never null.
MainWindowHolder* GetMainWindowHolder();

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_MAIN_WINDOW_HOLDER_H_
