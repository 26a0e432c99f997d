// What the embedder decides for a top-level window. TID_UI.

#ifndef CEF_INCLUDE_VIEWS_CEF_WINDOW_DELEGATE_H_
#define CEF_INCLUDE_VIEWS_CEF_WINDOW_DELEGATE_H_

#include "include/views/cef_panel_delegate.h"

class CefWindow;

class CefWindowDelegate : public CefPanelDelegate {
 public:
  // The window exists (before it is shown); add its views here.
  virtual void OnWindowCreated(CefRefPtr<CefWindow> /*window*/) {}

  // The window has closed; the last call the delegate gets for it.
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> /*window*/) {}

  // Where the window first appears: the client area's size, and the
  // position of the window's outer frame on the screen. Empty lets the
  // layer choose (centred, 800 by 600).
  virtual CefRect GetInitialBounds(CefRefPtr<CefWindow> /*window*/) { return CefRect(); }

  virtual cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> /*window*/) {
    return CEF_SHOW_STATE_NORMAL;
  }

  // A window without the window manager's frame.
  virtual bool IsFrameless(CefRefPtr<CefWindow> /*window*/) { return false; }

  // The window is about to close; false keeps it open.
  virtual bool CanClose(CefRefPtr<CefWindow> /*window*/) { return true; }
};

#endif  // CEF_INCLUDE_VIEWS_CEF_WINDOW_DELEGATE_H_
