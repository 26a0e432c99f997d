// C functions behind the cross-origin whitelist, with the contracts of
// include/cef_origin_whitelist.h. They return 1 for true and 0 for false.

#ifndef CEF_INCLUDE_CAPI_CEF_ORIGIN_WHITELIST_CAPI_H_
#define CEF_INCLUDE_CAPI_CEF_ORIGIN_WHITELIST_CAPI_H_

#include "include/internal/cef_string.h"

#ifdef __cplusplus
extern "C" {
#endif

int cef_add_cross_origin_whitelist_entry(const cef_string_t* source_origin,
                                         const cef_string_t* target_protocol,
                                         const cef_string_t* target_domain,
                                         int allow_target_subdomains);

int cef_clear_cross_origin_whitelist(void);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_CAPI_CEF_ORIGIN_WHITELIST_CAPI_H_
