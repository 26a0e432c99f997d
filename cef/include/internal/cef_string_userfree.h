// Strings that the layer's C functions allocate and hand to the caller.

#ifndef CEF_INCLUDE_INTERNAL_CEF_STRING_USERFREE_H_
#define CEF_INCLUDE_INTERNAL_CEF_STRING_USERFREE_H_

#include "include/internal/cef_string.h"

// A string structure allocated by the layer; the caller owns it and frees
// it with cef_string_userfree_free. May be null.
typedef cef_string_t* cef_string_userfree_t;

#ifdef __cplusplus
extern "C" {
#endif

// Frees the contents and the structure. Null is ignored.
void cef_string_userfree_free(cef_string_userfree_t str);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_INTERNAL_CEF_STRING_USERFREE_H_
