// Header maps of requests and responses: case-insensitive lookups on a
// multimap that keeps names as given.

#ifndef CEF_RUNTIME_HEADER_MAP_H_
#define CEF_RUNTIME_HEADER_MAP_H_

#include <map>
#include <string>

#include "include/internal/cef_string.h"
#include "runtime/mutex.h"

namespace cef_runtime {

typedef std::multimap<CefString, CefString> HeaderMultimap;

// The first value of `name` (ignoring case), or "".
CefString FindHeader(const HeaderMultimap& headers, const CefString& name);

// See CefRequest::SetHeaderByName.
void SetHeader(HeaderMultimap* headers, const CefString& name, const CefString& value,
               bool overwrite);

// The header and read-only parts of CefRequest and CefResponse, which
// declare them alike. Derived classes guard their other fields with the
// same mutex and honour read_only_ in their setters.
template <class Interface>
class HeaderOwner : public Interface {
 public:
  bool IsReadOnly() override {
    MutexLock lock(&mutex_);
    return read_only_;
  }
  CefString GetHeaderByName(const CefString& name) override {
    MutexLock lock(&mutex_);
    return FindHeader(headers_, name);
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    MutexLock lock(&mutex_);
    if (!read_only_) SetHeader(&headers_, name, value, overwrite);
  }
  void GetHeaderMap(HeaderMultimap& headerMap) override {
    MutexLock lock(&mutex_);
    headerMap = headers_;
  }
  void SetHeaderMap(const HeaderMultimap& headerMap) override {
    MutexLock lock(&mutex_);
    if (!read_only_) headers_ = headerMap;
  }

 protected:
  Mutex mutex_;
  HeaderMultimap headers_ ABSL_GUARDED_BY(mutex_);
  bool read_only_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_HEADER_MAP_H_
