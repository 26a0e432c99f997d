// The cross-origin whitelist: pages of a source origin may read responses
// of target hosts that the same-origin policy would otherwise keep from
// them.
//
// Entries may be added and cleared from any thread. The runtime keeps them
// in order of addition (see runtime/cross_origin_whitelist.h).

#ifndef CEF_INCLUDE_CEF_ORIGIN_WHITELIST_H_
#define CEF_INCLUDE_CEF_ORIGIN_WHITELIST_H_

#include "include/internal/cef_string.h"

// Lets pages of `source_origin` (an address such as "http://localhost:8080/")
// reach `target_protocol` ("https") addresses on `target_domain`, and on its
// subdomains when `allow_target_subdomains` is set. Returns false, adding
// nothing, when the source origin is not a valid address or the protocol is
// empty.
bool CefAddCrossOriginWhitelistEntry(const CefString& source_origin,
                                     const CefString& target_protocol,
                                     const CefString& target_domain,
                                     bool allow_target_subdomains);

// Removes every entry. Always true.
bool CefClearCrossOriginWhitelist();

#endif  // CEF_INCLUDE_CEF_ORIGIN_WHITELIST_H_
