#include "shell/core/main_window_holder.h"

#include <utility>

namespace lwv_shell {
namespace core {

void MainWindowHolder::Set(CefRefPtr<CefWindow> window, cef_window_handle_t native_handle) {
  // `window` already holds the new reference; after the swap it holds the
  // old one, which goes when this function returns, outside the lock.
  cef_runtime::MutexLock lock(&mutex_);
  window_.swap(window);
  native_handle_ = native_handle;
}

CefRefPtr<CefWindow> MainWindowHolder::window() const {
  cef_runtime::MutexLock lock(&mutex_);
  return window_;
}

cef_window_handle_t MainWindowHolder::native_handle() const {
  cef_runtime::MutexLock lock(&mutex_);
  return native_handle_;
}

void MainWindowHolder::Get(CefRefPtr<CefWindow>* window,
                           cef_window_handle_t* native_handle) const {
  cef_runtime::MutexLock lock(&mutex_);
  if (window) *window = window_;
  if (native_handle) *native_handle = native_handle_;
}

void SetMainWindow(CefRefPtr<CefWindow> window, cef_window_handle_t native_handle) {
  GetMainWindowHolder()->Set(std::move(window), native_handle);
}

MainWindowHolder* GetMainWindowHolder() {
  // Destroyed at process exit, which releases the window still held.
  static MainWindowHolder holder;
  return &holder;
}

}  // namespace core
}  // namespace lwv_shell
