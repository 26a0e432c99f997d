// What a view must do to live inside one of the layer's top-level windows:
// each child view is an X11 child window of the window's client area, laid
// out by the window. TID_UI.

#ifndef CEF_RUNTIME_VIEWS_WINDOW_CHILD_H_
#define CEF_RUNTIME_VIEWS_WINDOW_CHILD_H_

#include "include/cef_base.h"
#include "runtime/engine.h"

namespace cef_runtime {

class WindowImpl;

class WindowChild {
 public:
  // The view joins `window` (which holds it from now on): it makes its X
  // window inside `parent`, the window's X window, at `bounds` in
  // client-area coordinates. Once per view; false when the view is
  // already in a window.
  virtual bool AttachToWindow(CefRefPtr<WindowImpl> window, unsigned long parent,
                              const CefRect& bounds) = 0;

  // The window laid its children out again.
  virtual void SetViewBounds(const CefRect& bounds) = 0;

  // The window is viewable now (or again): the view may take the input
  // focus it was asked for while it was not.
  virtual void OnWindowMapped() = 0;

  // The window got the input focus from the window manager or the user
  // (`time`: the manager's timestamp, or CurrentTime): the view passes it
  // on to what it shows. True when an X window of the view's has it now.
  virtual bool OnWindowFocused(unsigned long time) = 0;

  // The input focus left the window for another one (the user chose
  // another application): what the view shows learns that it lost it.
  virtual void OnWindowBlurred() = 0;

  // A drag from another application is over the view, at (x, y) in
  // client-area coordinates. True: the view has it, and answers kEnter and
  // each kOver later, in order, through WindowImpl::UpdateDragCursor; false:
  // the view takes no drags (no answer comes).
  virtual bool OnDrag(DragPhase phase, int x, int y, const DragInput& input) = 0;

  // The window is closing: what the view shows ends now (a browser closes)
  // and the view forgets the window. Its X window is destroyed with the
  // window's, right after.
  virtual void DetachFromWindow() = 0;

 protected:
  ~WindowChild() = default;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VIEWS_WINDOW_CHILD_H_
