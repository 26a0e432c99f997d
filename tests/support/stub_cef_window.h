// A CefWindow that is no window at all, for code that only holds windows
// by reference (the main-window holder). Every operation does nothing.

#ifndef TESTS_SUPPORT_STUB_CEF_WINDOW_H_
#define TESTS_SUPPORT_STUB_CEF_WINDOW_H_

#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"

namespace lwv_test {

// Answers every query with an empty value (no bounds, an empty title, handle 0, not closed, not
// maximized) and drops every command.
class StubCefWindow : public CefWindow {
 public:
  CefRefPtr<CefBrowserView> AsBrowserView() override { return nullptr; }
  // AsPanel and GetWindow return the stub itself, so code that walks from a view to its window
  // reaches this object; AsBrowserView gives null because it holds no browser.
  CefRefPtr<CefPanel> AsPanel() override { return this; }
  CefRefPtr<CefWindow> GetWindow() override { return this; }
  CefRect GetBounds() override { return CefRect(); }
  void SetBounds(const CefRect&) override {}
  CefRect GetBoundsInScreen() override { return CefRect(); }
  void RequestFocus() override {}
  void AddChildView(CefRefPtr<CefView>) override {}
  void Show() override {}
  void Hide() override {}
  void Close() override {}
  bool IsClosed() override { return false; }
  void Activate() override {}
  void Maximize() override {}
  void Minimize() override {}
  void Restore() override {}
  bool IsMaximized() override { return false; }
  void CenterWindow(const CefSize&) override {}
  void SetTitle(const CefString&) override {}
  CefString GetTitle() override { return CefString(); }
  void SetWindowIcon(CefRefPtr<CefImage>) override {}
  void SetWindowAppIcon(CefRefPtr<CefImage>) override {}
  CefWindowHandle GetWindowHandle() override { return 0; }
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_STUB_CEF_WINDOW_H_
