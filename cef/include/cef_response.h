// The response to a resource request: status, headers, MIME type and the
// error that ended it, if any.

#ifndef CEF_INCLUDE_CEF_RESPONSE_H_
#define CEF_INCLUDE_CEF_RESPONSE_H_

#include <map>

#include "include/cef_base.h"
#include "include/internal/cef_types_net.h"

class CefResponse : public virtual CefBaseRefCounted {
 public:
  // As CefRequest::HeaderMap.
  typedef std::multimap<CefString, CefString> HeaderMap;

  // A new writable response: status 0, no error, no headers.
  static CefRefPtr<CefResponse> Create();

  // Responses handed out by finished URL requests are read-only: their
  // setters do nothing.
  virtual bool IsReadOnly() = 0;

  // A resource handler that sets an error other than ERR_NONE makes the
  // request fail with it.
  virtual cef_errorcode_t GetError() = 0;
  virtual void SetError(cef_errorcode_t error) = 0;

  // The HTTP status code and its text ("OK").
  virtual int GetStatus() = 0;
  virtual void SetStatus(int status) = 0;
  virtual CefString GetStatusText() = 0;
  virtual void SetStatusText(const CefString& statusText) = 0;

  // The MIME type without parameters ("text/html") and the charset.
  virtual CefString GetMimeType() = 0;
  virtual void SetMimeType(const CefString& mimeType) = 0;
  virtual CefString GetCharset() = 0;
  virtual void SetCharset(const CefString& charset) = 0;

  // As the header functions of CefRequest.
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name, const CefString& value,
                               bool overwrite) = 0;
  virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
  virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;

  // The address the response came from (after redirects).
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
};

#endif  // CEF_INCLUDE_CEF_RESPONSE_H_
