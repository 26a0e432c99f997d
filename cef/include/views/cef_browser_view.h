// A view that shows a browser. TID_UI.

#ifndef CEF_INCLUDE_VIEWS_CEF_BROWSER_VIEW_H_
#define CEF_INCLUDE_VIEWS_CEF_BROWSER_VIEW_H_

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "include/cef_values.h"
#include "include/views/cef_view.h"

class CefBrowserViewDelegate;

class CefBrowserView : public CefView {
 public:
  // A view whose browser is created, with these arguments, when the view is
  // added to a window; the client's OnAfterCreated follows on TID_UI. Null
  // when the layer is not running or not on TID_UI.
  static CefRefPtr<CefBrowserView> CreateBrowserView(
      CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings,
      CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<CefRequestContext> request_context,
      CefRefPtr<CefBrowserViewDelegate> delegate);

  // The view's browser; null until the view is in a window.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_BROWSER_VIEW_H_
