// C functions behind CefParseURL and CefURIDecode, with the same contracts.

#ifndef CEF_INCLUDE_CAPI_CEF_PARSER_CAPI_H_
#define CEF_INCLUDE_CAPI_CEF_PARSER_CAPI_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_string_userfree.h"
#include "include/internal/cef_types_net.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills `parts` (whose fields must be empty or owned through their dtor)
// and returns 1, or returns 0 for an invalid address.
int cef_parse_url(const cef_string_t* url, cef_urlparts_t* parts);

// The decoded text, to be freed with cef_string_userfree_free; null for a
// null `text`.
cef_string_userfree_t cef_uridecode(const cef_string_t* text,
                                    int convert_to_utf8,
                                    cef_uri_unescape_rule_t unescape_rule);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_CAPI_CEF_PARSER_CAPI_H_
