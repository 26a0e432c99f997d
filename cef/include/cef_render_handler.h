// A browser's view: a windowless browser's size and paints, and the answers
// of any browser's page to drags from outside. Every method runs on TID_UI.

#ifndef CEF_INCLUDE_CEF_RENDER_HANDLER_H_
#define CEF_INCLUDE_CEF_RENDER_HANDLER_H_

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_drag_operations_mask_t DragOperation;
  typedef cef_paint_element_type_t PaintElementType;
  typedef std::vector<CefRect> RectList;

  // The view's rectangle in screen coordinates; false leaves it to
  // GetViewRect.
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) {
    return false;
  }

  // The view's size (x and y are ignored). Asked at creation and after
  // WasResized.
  virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;

  // Maps a view point to the screen; false when unknown.
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/, int /*viewX*/, int /*viewY*/,
                              int& /*screenX*/, int& /*screenY*/) {
    return false;
  }

  // The screen the view is on; false keeps the layer's defaults (scale 1).
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser> /*browser*/,
                             CefScreenInfo& /*screen_info*/) {
    return false;
  }

  // A new picture of the view: `buffer` holds width x height pixels, BGRA,
  // rows top to bottom without padding, valid only during the call.
  // `dirtyRects` lists what changed since the previous paint (the whole
  // view when the engine cannot tell).
  virtual void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                       const RectList& dirtyRects, const void* buffer, int width,
                       int height) = 0;

  // The page's answer to a drag from outside (CefBrowserHost's
  // DragTargetDragEnter and DragTargetDragOver, one call for each): the
  // operation it would take, DRAG_OPERATION_NONE when it refuses the drop.
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser> /*browser*/, DragOperation /*operation*/) {}
};

#endif  // CEF_INCLUDE_CEF_RENDER_HANDLER_H_
