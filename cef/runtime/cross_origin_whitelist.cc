/*
 * Records cross-origin whitelist entries in one process-wide list guarded by a mutex, and hands
 * copies back through GetCrossOriginWhitelist. The C++ and C API functions both convert their
 * strings and call the same AddEntry and Clear, so they share one list. An entry is stored only
 * when its source origin canonicalizes and its target protocol is non-empty. The source origin is
 * stored as given, not in its canonical form.
 */
#include "runtime/cross_origin_whitelist.h"


#include "include/capi/cef_origin_whitelist_capi.h"
#include "include/cef_origin_whitelist.h"
#include "runtime/mutex.h"
#include "runtime/url_canon.h"

namespace cef_runtime {
namespace {

struct Whitelist {
  Mutex mutex;
  std::vector<CrossOriginWhitelistEntry> entries ABSL_GUARDED_BY(mutex);
};

// Never destroyed, so it may be used while static objects are torn down.
Whitelist& GetWhitelist() {
  // A function-local static is initialized once even when several threads make the first call
  // together; the object is never deleted.
  static Whitelist* whitelist = new Whitelist;
  return *whitelist;
}

bool AddEntry(const std::string& source_origin, const std::string& target_protocol,
              const std::string& target_domain, bool allow_target_subdomains) {
  CanonicalUrl source;
  // The canonical form is used only as a check and then discarded; an empty target domain is
  // accepted.
  if (!CanonicalizeUrl(source_origin, &source) || target_protocol.empty()) return false;
  Whitelist& whitelist = GetWhitelist();
  MutexLock lock(&whitelist.mutex);
  whitelist.entries.push_back(
      {source_origin, target_protocol, target_domain, allow_target_subdomains});
  return true;
}

void Clear() {
  Whitelist& whitelist = GetWhitelist();
  MutexLock lock(&whitelist.mutex);
  whitelist.entries.clear();
}

}  // namespace

std::vector<CrossOriginWhitelistEntry> GetCrossOriginWhitelist() {
  Whitelist& whitelist = GetWhitelist();
  MutexLock lock(&whitelist.mutex);
  // The copy is made under the lock, so callers read it without holding the mutex while other
  // threads add or clear entries.
  return whitelist.entries;
}

}  // namespace cef_runtime

bool CefAddCrossOriginWhitelistEntry(const CefString& source_origin,
                                     const CefString& target_protocol,
                                     const CefString& target_domain,
                                     bool allow_target_subdomains) {
  return cef_runtime::AddEntry(source_origin.ToString(), target_protocol.ToString(),
                               target_domain.ToString(), allow_target_subdomains);
}

bool CefClearCrossOriginWhitelist() {
  cef_runtime::Clear();
  return true;
}

// The C API turns the result into 1 or 0 and treats any non-zero flag as true.
extern "C" int cef_add_cross_origin_whitelist_entry(const cef_string_t* source_origin,
                                                    const cef_string_t* target_protocol,
                                                    const cef_string_t* target_domain,
                                                    int allow_target_subdomains) {
  return cef_runtime::AddEntry(CefString(source_origin).ToString(),
                               CefString(target_protocol).ToString(),
                               CefString(target_domain).ToString(),
                               allow_target_subdomains != 0)
             ? 1
             : 0;
}

extern "C" int cef_clear_cross_origin_whitelist(void) {
  cef_runtime::Clear();
  return 1;
}
