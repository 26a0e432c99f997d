// A resource request: address, method, headers, referrer and body.
//
// Requests the application creates are writable. Requests the layer hands
// to the application (to resource handlers and request handlers) are
// read-only copies: their setters do nothing, and so do those of their
// body and its elements.

#ifndef CEF_INCLUDE_CEF_REQUEST_H_
#define CEF_INCLUDE_CEF_REQUEST_H_

#include <cstddef>
#include <map>
#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_types_net.h"

class CefPostData;
class CefPostDataElement;

class CefRequest : public virtual CefBaseRefCounted {
 public:
  // Header names keep the case they were given in; a name may occur more
  // than once. Lookups through the map itself are exact; GetHeaderByName
  // ignores case.
  typedef std::multimap<CefString, CefString> HeaderMap;
  typedef cef_referrer_policy_t ReferrerPolicy;

  // A new writable request: no address, method GET, no headers or body.
  static CefRefPtr<CefRequest> Create();

  virtual bool IsReadOnly() = 0;

  // The address. A valid address is stored in canonical form (see
  // CefParseURL); any other text is stored as given.
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;

  // The method as set; when none was set, "POST" for a request with a body
  // and "GET" otherwise.
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;

  // The referrer is kept apart from the headers. Only an http or https
  // address is accepted; its user name, password and fragment are dropped.
  // Anything else clears it.
  virtual void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) = 0;
  virtual CefString GetReferrerURL() = 0;
  virtual ReferrerPolicy GetReferrerPolicy() = 0;

  // The body, null when there is none.
  virtual CefRefPtr<CefPostData> GetPostData() = 0;
  virtual void SetPostData(CefRefPtr<CefPostData> postData) = 0;

  // Copies the headers out / replaces them.
  virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
  virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;

  // The first value of the header `name` (ignoring case), or "".
  virtual CefString GetHeaderByName(const CefString& name) = 0;

  // Sets the header `name` (ignoring case). With `overwrite` every existing
  // value is replaced by this one; without it an existing header is left as
  // it is and only a missing one is added.
  virtual void SetHeaderByName(const CefString& name, const CefString& value,
                               bool overwrite) = 0;

  // Sets address, method, body and headers at once.
  virtual void Set(const CefString& url, const CefString& method,
                   CefRefPtr<CefPostData> postData, const HeaderMap& headerMap) = 0;
};

// The body of a request: an ordered list of elements.
class CefPostData : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefRefPtr<CefPostDataElement>> ElementVector;

  static CefRefPtr<CefPostData> Create();

  virtual bool IsReadOnly() = 0;

  virtual size_t GetElementCount() = 0;

  // Replaces `elements` with the elements in order.
  virtual void GetElements(ElementVector& elements) = 0;

  // False when the element is not part of the body or the body is
  // read-only.
  virtual bool RemoveElement(CefRefPtr<CefPostDataElement> element) = 0;

  // Appends `element`; false for null or a read-only body.
  virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;

  virtual void RemoveElements() = 0;
};

// One piece of a body: nothing, bytes, or the contents of a file.
class CefPostDataElement : public virtual CefBaseRefCounted {
 public:
  typedef cef_postdataelement_type_t Type;

  // A new empty element.
  static CefRefPtr<CefPostDataElement> Create();

  virtual bool IsReadOnly() = 0;

  virtual void SetToEmpty() = 0;

  // The file is read when the body is sent.
  virtual void SetToFile(const CefString& fileName) = 0;

  // Copies `size` bytes from `bytes` (empty for null or 0).
  virtual void SetToBytes(size_t size, const void* bytes) = 0;

  virtual Type GetType() = 0;

  // The file name of a file element, else "".
  virtual CefString GetFile() = 0;

  // The number of bytes of a bytes element, else 0.
  virtual size_t GetBytesCount() = 0;

  // Copies up to `size` bytes of a bytes element into `bytes`; returns how
  // many were copied.
  virtual size_t GetBytes(size_t size, void* bytes) = 0;
};

#endif  // CEF_INCLUDE_CEF_REQUEST_H_
