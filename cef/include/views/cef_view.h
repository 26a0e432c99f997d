// The views toolkit's base: a rectangle of a window. Every views class and
// delegate is used on TID_UI only.

#ifndef CEF_INCLUDE_VIEWS_CEF_VIEW_H_
#define CEF_INCLUDE_VIEWS_CEF_VIEW_H_

#include "include/cef_base.h"

class CefBrowserView;
class CefPanel;
class CefWindow;

class CefView : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserView> AsBrowserView() = 0;
  virtual CefRefPtr<CefPanel> AsPanel() = 0;

  // The window the view is in, or null before it is added to one.
  virtual CefRefPtr<CefWindow> GetWindow() = 0;

  // Bounds relative to the parent view (for a window: the screen).
  virtual CefRect GetBounds() = 0;
  virtual void SetBounds(const CefRect& bounds) = 0;

  // The view's client area in screen coordinates: for a window, the area
  // inside the window manager's frame.
  virtual CefRect GetBoundsInScreen() = 0;

  // Gives the keyboard focus to the view.
  virtual void RequestFocus() = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_VIEW_H_
