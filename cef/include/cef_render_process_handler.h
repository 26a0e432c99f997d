// CefRenderProcessHandler: the application's callbacks of the renderer
// side. They run on TID_RENDERER.
//
// The callbacks about browsers, frames, script contexts and process
// messages arrive with the browser, frame and script types of the layer.

#ifndef CEF_INCLUDE_CEF_RENDER_PROCESS_HANDLER_H_
#define CEF_INCLUDE_CEF_RENDER_PROCESS_HANDLER_H_

#include "include/cef_base.h"

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Runs once when the renderer side has started, before any page.
  virtual void OnWebKitInitialized() {}
};

#endif  // CEF_INCLUDE_CEF_RENDER_PROCESS_HANDLER_H_
