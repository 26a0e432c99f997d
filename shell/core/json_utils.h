// Parsing JSON text and reading typed members, so that every caller checks
// types the same way: a missing or mistyped member is a false result, never
// a fault, and the output is left untouched.

#ifndef SHELL_CORE_JSON_UTILS_H_
#define SHELL_CORE_JSON_UTILS_H_

#include <string>

#include "shell/core/json.h"
#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace core {

// Parses text into *out (without comments). A null or empty text logs an
// error and leaves *out untouched. Text that does not parse logs an error
// with the whole text, leaves the discarded value in *out and returns false.
bool ParseJsonString(const char* text, json* out);

// Each getter returns false, leaving *out untouched, unless object is a JSON
// object with the member key of an accepted type:
//  - GetJsonString: a string.
//  - GetJsonInt: a signed or unsigned integer (not a floating number); the
//    value is cut to its low 32 bits, so 4294967297 gives 1.
//  - GetJsonFloat: any number (not a boolean), converted to float.
//  - GetJsonBool: a boolean.
//  - GetJsonRationalNumber: an object whose "numerator" and "denominator"
//    are read with GetJsonInt, the denominator above 0; stored reduced.
bool GetJsonString(const json& object, const char* key, std::string* out);
bool GetJsonInt(const json& object, const char* key, int* out);
bool GetJsonFloat(const json& object, const char* key, float* out);
bool GetJsonBool(const json& object, const char* key, bool* out);
bool GetJsonRationalNumber(const json& object, const char* key, RationalNumber* out);

// "true" or "false", for JSON and script texts whose exact bytes are
// written by hand.
const char* JsonBoolText(bool value);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_JSON_UTILS_H_
