// A browser (one page with its frames) and its host (what the embedder
// does to it: close, zoom, input, DevTools).
//
// Every method may be called from any thread: actions are carried out on
// TID_UI later, and none of them waits for TID_UI, so a thread may call
// them while TID_UI is busy (in a modal dialog, say). A browser stays a
// valid object after it closed; IsValid then answers false and actions do
// nothing.

#ifndef CEF_INCLUDE_CEF_BROWSER_H_
#define CEF_INCLUDE_CEF_BROWSER_H_

#include <cstdint>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_drag_data.h"
#include "include/cef_frame.h"
#include "include/cef_request_context.h"
#include "include/cef_values.h"

class CefBrowserHost;
class CefClient;

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // False once the browser has closed (after OnBeforeClose).
  virtual bool IsValid() = 0;

  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;

  // Unique within the process, above 0.
  virtual int GetIdentifier() = 0;

  // Whether `that` is this browser.
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;

  // Null before the first frame exists or after the browser closed.
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;

  // A frame by identifier, or by name (the main frame's name is empty);
  // null when there is none.
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;

  // The names of every frame, the main frame's (empty) first.
  virtual void GetFrameNames(std::vector<CefString>& names) = 0;

  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  typedef cef_drag_operations_mask_t DragOperationsMask;
  typedef cef_mouse_button_type_t MouseButtonType;
  typedef cef_paint_element_type_t PaintElementType;

  // Creates a browser; it appears later: OnAfterCreated of the client's
  // life-span handler runs on TID_UI when it exists. `windowInfo` chooses a
  // windowless browser (SetAsWindowless) or a child of a native window;
  // `request_context` null is the global context. Any thread. False when
  // the layer is not running or the arguments are unusable (no client).
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefString& url, const CefBrowserSettings& settings,
                            CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;

  // Closes the browser. Without `force_close` the page may still keep it
  // open (not on this layer); then the life-span handler's DoClose runs:
  // when it returns false and the browser is shown in a window, that window
  // is asked to close (its delegate's CanClose decides), and the browser
  // closes with it; otherwise the browser closes at once. OnBeforeClose
  // follows, once.
  virtual void CloseBrowser(bool force_close) = 0;

  // As CloseBrowser(false), for a window's close check: true when the
  // browser has closed, or was already closed, and the window may go.
  virtual bool TryCloseBrowser() = 0;

  // The native window the browser shows in (a child of its view's window);
  // 0 for a windowless browser.
  virtual CefWindowHandle GetWindowHandle() = 0;

  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;

  // Zoom: the page is scaled by 1.2 to the power `zoomLevel` (0 = 100 %).
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double zoomLevel) = 0;

  // Opens DevTools for this browser in a browser of its own, with `client`
  // (this browser's client when null). For a browser shown in a browser
  // view, the view's delegate is asked to place the DevTools view
  // (OnPopupBrowserViewCreated with is_devtools true); otherwise, or when it
  // declines, the layer opens a window for it. A negative
  // `inspect_element_at` inspects no element. A second call shows the
  // open one.
  virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings,
                            const CefPoint& inspect_element_at) = 0;
  virtual void CloseDevTools() = 0;
  virtual bool HasDevTools() = 0;

  // Windowless browsers: the render handler's GetViewRect is asked again
  // and the next paint has the new size.
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  // Windowless browsers: the whole view is painted again.
  virtual void Invalidate(PaintElementType type) = 0;

  virtual void SetFocus(bool focus) = 0;

  // Input as if from the user, in view coordinates (CSS pixels scaled by
  // the zoom). The page sees it in sending order.
  virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type,
                                   bool mouseUp, int clickCount) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;

  // A drag from outside the browser, in view coordinates, TID_UI. It
  // enters (the drag handler's OnDragEnter may cancel it), moves over the
  // page, and leaves or is dropped; `allowed_ops` are the operations its
  // source offers. The page's answer to the enter and to every move (the
  // one operation it would take, DRAG_OPERATION_NONE when it refuses the
  // drop) reaches the render handler's UpdateDragCursor, in order, one
  // answer each, also for a cancelled drag; none comes after the drag left
  // or dropped.
  virtual void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data, const CefMouseEvent& event,
                                   DragOperationsMask allowed_ops) = 0;
  virtual void DragTargetDragOver(const CefMouseEvent& event, DragOperationsMask allowed_ops) = 0;
  virtual void DragTargetDragLeave() = 0;
  virtual void DragTargetDrop(const CefMouseEvent& event) = 0;
};

#endif  // CEF_INCLUDE_CEF_BROWSER_H_
