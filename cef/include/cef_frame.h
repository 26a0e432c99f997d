// A frame of a browser: the main frame or a sub-frame (an iframe).
//
// The same frame object serves the browser side and the renderer side
// (which runs on TID_RENDERER of this process). Every method may be called
// from any thread; the ones that act (LoadURL, ExecuteJavaScript,
// SendProcessMessage) return at once and act later on the engine's or the
// receiver's thread. A frame whose document went away, or whose browser
// closed, is invalid: getters answer empty values and actions do nothing.

#ifndef CEF_INCLUDE_CEF_FRAME_H_
#define CEF_INCLUDE_CEF_FRAME_H_

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_process_message.h"

class CefBrowser;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;

  // Unique within the process for the frame's life.
  virtual int64_t GetIdentifier() = 0;

  // The frame's name (the iframe's name attribute or window.name); empty
  // for the main frame.
  virtual CefString GetName() = 0;

  // The address of the frame's current document; empty before the first
  // load commits.
  virtual CefString GetURL() = 0;

  // The parent frame, or null for the main frame.
  virtual CefRefPtr<CefFrame> GetParent() = 0;

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;

  // Navigates this frame, as if the page had set its location.
  virtual void LoadURL(const CefString& url) = 0;

  // Runs `code` in the frame's current document, later and asynchronously;
  // `script_url` and `start_line` name the code in error reports.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                 int start_line) = 0;

  // Hands `message` over to the other side: PID_BROWSER from the renderer
  // side reaches the client's OnProcessMessageReceived on TID_UI,
  // PID_RENDERER from the browser side reaches the render-process handler's
  // on TID_RENDERER, each with this frame, in sending order. The message
  // becomes invalid for the sender. Nothing is delivered for an invalid
  // frame or message, or after shutdown began.
  virtual void SendProcessMessage(CefProcessId target_process,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};

#endif  // CEF_INCLUDE_CEF_FRAME_H_
