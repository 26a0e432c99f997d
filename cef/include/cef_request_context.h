// A browsing context: cache, cookies and network settings shared by the
// browsers created with it. Passing none means the process's global
// context.

#ifndef CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_
#define CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_

#include "include/cef_base.h"

class CefRequestContextHandler : public virtual CefBaseRefCounted {};

class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // A new context with its own profile data in `settings.cache_path` (in
  // memory when empty). `handler` may be null. Any thread.
  static CefRefPtr<CefRequestContext> CreateContext(
      const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler);

  virtual CefString GetCachePath() = 0;
};

#endif  // CEF_INCLUDE_CEF_REQUEST_CONTEXT_H_
