/* How the JSON library (nlohmann-json) ends the process where it would
 * throw. Its exceptions are off in the whole program, and its inline code
 * must be the same in every unit (layer, shell, tests), so this header is
 * put in front of every unit that links the layer (CMake: -include), and
 * nobody defines these macros elsewhere.
 *
 * lwv_json_error tells the reporter set with lwv_set_json_error_reporter
 * (the shell's log), then aborts. */

#ifndef CEF_RUNTIME_JSON_ERROR_H_
#define CEF_RUNTIME_JSON_ERROR_H_

#ifdef __cplusplus
extern "C" {
[[noreturn]] void lwv_json_error(const char* what);
#else
_Noreturn void lwv_json_error(const char* what);
#endif

/* Any thread; the reporter must be safe to call from any thread. */
void lwv_set_json_error_reporter(void (*reporter)(const char* what));

#ifdef __cplusplus
}
#endif

#define JSON_NOEXCEPTION 1
#define JSON_THROW_USER(exception) ::lwv_json_error((exception).what())

#endif /* CEF_RUNTIME_JSON_ERROR_H_ */
