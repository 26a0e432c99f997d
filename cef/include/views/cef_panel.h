// A view that holds other views. TID_UI.

#ifndef CEF_INCLUDE_VIEWS_CEF_PANEL_H_
#define CEF_INCLUDE_VIEWS_CEF_PANEL_H_

#include "include/views/cef_view.h"

class CefPanel : public CefView {
 public:
  // Adds `view` as the last child; children fill the panel, one above
  // another in adding order.
  virtual void AddChildView(CefRefPtr<CefView> view) = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_PANEL_H_
