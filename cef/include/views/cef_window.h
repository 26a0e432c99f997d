// A top-level window: a real X11 window on cef_get_xdisplay()'s display,
// with its title, icon, size hints and close button. TID_UI only.
//
// The layer keeps each window (and its delegate) alive from creation until
// it is closed; the embedder may drop its references at once. Closing, from
// Close() or the window manager's close button (WM_DELETE_WINDOW), asks the
// delegate's CanClose; when it allows, the window's browsers close at once
// (OnBeforeClose follows OnWindowDestroyed). A browser closed with
// CloseBrowser(false) whose DoClose lets it go on asks its window to close
// the same way.

#ifndef CEF_INCLUDE_VIEWS_CEF_WINDOW_H_
#define CEF_INCLUDE_VIEWS_CEF_WINDOW_H_

#include "include/cef_base.h"
#include "include/cef_image.h"
#include "include/views/cef_panel.h"

class CefWindowDelegate;

class CefWindow : public CefPanel {
 public:
  // Creates and realises a window; the delegate's OnWindowCreated runs
  // before this returns. Null when the layer is not running, not on
  // TID_UI, or no X display can be opened.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Asks to close, as the close button does (CanClose decides).
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  virtual void Activate() = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMaximized() = 0;
  // Centres a window of `size` on the screen.
  virtual void CenterWindow(const CefSize& size) = 0;

  virtual void SetTitle(const CefString& title) = 0;
  virtual CefString GetTitle() = 0;
  // The icon of the window's title bar and task switcher entry.
  virtual void SetWindowIcon(CefRefPtr<CefImage> image) = 0;
  virtual void SetWindowAppIcon(CefRefPtr<CefImage> image) = 0;

  // The X11 window.
  virtual CefWindowHandle GetWindowHandle() = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_WINDOW_H_
