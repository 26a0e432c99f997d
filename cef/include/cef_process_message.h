// CefProcessMessage: a named message with an argument list, sent between
// the browser side and the renderer side.
//
// Sending hands the message over: afterwards the sender's message and its
// argument list are invalid. The receiver gets its own read-only copy, on
// its own thread, some time later (delivery is asynchronous); Copy() gives
// a writable message to change or pass on.

#ifndef CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_
#define CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_

#include "include/cef_base.h"
#include "include/cef_values.h"

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  // A new writable message with an empty argument list. The name may be
  // empty.
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  // False once the message has been sent.
  virtual bool IsValid() = 0;

  // A writable deep copy; null when invalid.
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;

  virtual CefString GetName() = 0;

  // The message's own argument list (the same object on every call).
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};

#endif  // CEF_INCLUDE_CEF_PROCESS_MESSAGE_H_
