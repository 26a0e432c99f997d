// What the embedder decides for a view. TID_UI.

#ifndef CEF_INCLUDE_VIEWS_CEF_VIEW_DELEGATE_H_
#define CEF_INCLUDE_VIEWS_CEF_VIEW_DELEGATE_H_

#include "include/cef_base.h"

class CefView;

class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  // The smallest size the view (for a window: its client area) may take;
  // empty for no limit.
  virtual CefSize GetMinimumSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
};

#endif  // CEF_INCLUDE_VIEWS_CEF_VIEW_DELEGATE_H_
