// A browser's birth, pop-ups and close. Every method runs on TID_UI.

#ifndef CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_
#define CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_values.h"

class CefClient;

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_window_open_disposition_t WindowOpenDisposition;

  // A page of `browser` asked to open `target_url` in a new browser
  // (window.open, a link with a target). True cancels it; false lets the
  // layer open a pop-up browser with the (changeable) window information,
  // client and settings.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             const CefString& /*target_url*/,
                             const CefString& /*target_frame_name*/,
                             WindowOpenDisposition /*target_disposition*/,
                             bool /*user_gesture*/, const CefPopupFeatures& /*popupFeatures*/,
                             CefWindowInfo& /*windowInfo*/, CefRefPtr<CefClient>& /*client*/,
                             CefBrowserSettings& /*settings*/,
                             CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                             bool* /*no_javascript_access*/) {
    return false;
  }

  // The browser exists; the first callback any browser gets.
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}

  // Closing has begun (CloseBrowser, or the page closed itself). False lets
  // the layer go on: a browser shown in a window asks that window to close
  // (its CanClose decides), others close at once. True: the embedder closes
  // it itself later.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }

  // The browser is gone; the last callback it gets. Drop references here.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

#endif  // CEF_INCLUDE_CEF_LIFE_SPAN_HANDLER_H_
