// A top-level window of the browser layer's views toolkit.
//
// Only the counted handle exists so far: code can hold a window by counted
// reference (the main-window record does). Creating windows, their
// delegates and their operations come with the views part of the layer.

#ifndef CEF_INCLUDE_VIEWS_CEF_WINDOW_H_
#define CEF_INCLUDE_VIEWS_CEF_WINDOW_H_

#include "include/cef_base.h"

class CefWindow : public virtual CefBaseRefCounted {};

#endif  // CEF_INCLUDE_VIEWS_CEF_WINDOW_H_
