// Answering a request for credentials.

#ifndef CEF_INCLUDE_CEF_AUTH_CALLBACK_H_
#define CEF_INCLUDE_CEF_AUTH_CALLBACK_H_

#include "include/cef_base.h"

// Either method may be called from any thread; only the first call counts.
// Dropping the callback without calling it counts as Cancel.
class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  // Retries the request with these credentials.
  virtual void Continue(const CefString& username, const CefString& password) = 0;

  // Gives up: the request completes with the server's refusal.
  virtual void Cancel() = 0;
};

#endif  // CEF_INCLUDE_CEF_AUTH_CALLBACK_H_
