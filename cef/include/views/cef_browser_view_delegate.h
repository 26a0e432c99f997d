// What the embedder decides for a browser view. TID_UI.

#ifndef CEF_INCLUDE_VIEWS_CEF_BROWSER_VIEW_DELEGATE_H_
#define CEF_INCLUDE_VIEWS_CEF_BROWSER_VIEW_DELEGATE_H_

#include "include/cef_client.h"
#include "include/views/cef_view_delegate.h"

class CefBrowserView;

class CefBrowserViewDelegate : public CefViewDelegate {
 public:
  // The delegate of a pop-up or DevTools view opened from `browser_view`;
  // this one by default.
  virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(
      CefRefPtr<CefBrowserView> /*browser_view*/, const CefBrowserSettings& /*settings*/,
      CefRefPtr<CefClient> /*client*/, bool /*is_devtools*/) {
    return this;
  }

  // A pop-up or DevTools view was made for `browser_view`. True when the
  // embedder placed it in a window of its own; false lets the layer open a
  // plain window for it.
  virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> /*browser_view*/,
                                         CefRefPtr<CefBrowserView> /*popup_browser_view*/,
                                         bool /*is_devtools*/) {
    return false;
  }
};

#endif  // CEF_INCLUDE_VIEWS_CEF_BROWSER_VIEW_DELEGATE_H_
