// The one way the shell includes nlohmann-json: with the library's exceptions
// switched off. Every unit of the shell that uses JSON includes this header
// instead of <nlohmann/json.hpp>, so that all of them compile the library's
// templates the same way.
//
// Without exceptions the library aborts the process where it would throw:
// on reading a value as the wrong type, on at() with a missing key, and on
// dumping text that is not valid UTF-8 with the strict handler. So:
//  - test the type before every access (is_object(), contains(),
//    is_string(), ...), or use the getters of "shell/core/json_utils.h";
//  - parse with ParseJsonString (json_utils.h) or json::parse(text, nullptr,
//    false), which yields a discarded value instead of aborting;
//  - turn a value into text only with JsonToString below.
// Should the library abort anyway, the reason is logged first. The library's
// configuration (exceptions off, how it aborts) comes from the browser
// layer's runtime/json_error.h, which the build puts in front of every unit,
// so the layer's and the shell's inline JSON code are the same.

#ifndef SHELL_CORE_JSON_H_
#define SHELL_CORE_JSON_H_

#if defined(INCLUDE_NLOHMANN_JSON_HPP_) && !defined(JSON_NOEXCEPTION)
#error "<nlohmann/json.hpp> was included before shell/core/json.h; include only the latter"
#endif

#include <string>

namespace lwv_shell {
namespace core {

// Logs the library's reason at FATAL and flushes the log; the layer then
// aborts. Registered as the JSON error reporter when the program starts.
void ReportJsonError(const char* what);

}  // namespace core
}  // namespace lwv_shell

#include <nlohmann/json.hpp>

namespace lwv_shell {
namespace core {

using json = nlohmann::json;

// The JSON text of value: compact when indent is negative, else pretty-printed
// with indent blanks per level. Invalid UTF-8 inside strings is replaced by
// U+FFFD instead of aborting the process.
std::string JsonToString(const json& value, int indent = -1);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_JSON_H_
