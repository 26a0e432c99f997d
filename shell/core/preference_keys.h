// The fixed names of the settings file: its file name, the shell's two
// sections and their keys. Any other section and key belongs to the web
// application, which names them in its requests.
//
// The default of each key is written at the place that reads it; the
// comments give the type and the usual default.

#ifndef SHELL_CORE_PREFERENCE_KEYS_H_
#define SHELL_CORE_PREFERENCE_KEYS_H_

#ifndef LWV_DEV_MODE_ACCESS_CODE
#error "LWV_DEV_MODE_ACCESS_CODE is set by the build (see shell/CMakeLists.txt)"
#endif

namespace lwv_shell {
namespace preferences {

// The settings file, in the platform object's preferences folder.
inline constexpr char kSettingsFileName[] = "settings.conf";

// ---- Section "Settings": the shell's switches ----
inline constexpr char kSettingsSection[] = "Settings";

inline constexpr char kVerboseLoggingKey[] = "verbose-logging";  // bool, false
// The developer-mode gate: "enable_dev_mode_" followed by the access code,
// eight hexadecimal digits in capitals. The code is a build setting
// (the CMake cache variable LWV_DEV_MODE_ACCESS_CODE).
inline constexpr char kDevModeAccessCode[] = LWV_DEV_MODE_ACCESS_CODE;
inline constexpr char kEnableDevModeKey[] =
    "enable_dev_mode_" LWV_DEV_MODE_ACCESS_CODE;  // bool, false
inline constexpr char kDisableGpuRenderingKey[] = "disable-gpu-rendering";  // bool, false
inline constexpr char kDisableWebGLKey[] = "disable-webgl";                 // bool, false
inline constexpr char kUrlKey[] = "url";                    // string: dev-mode start address
inline constexpr char kDevToolsPortKey[] = "devtools-port";  // int, 0
inline constexpr char kNoProxyServerKey[] = "no-proxy-server";      // bool, false
inline constexpr char kProxyAutoDetectKey[] = "proxy-auto-detect";  // bool, false
inline constexpr char kProxyServerKey[] = "proxy-server";            // string, ""
inline constexpr char kProxyBypassListKey[] = "proxy-bypass-list";  // string, ""
inline constexpr char kProxyPacUrlKey[] = "proxy-pac-url";           // string, ""
// User zoom in percent, used when greater than 0.
inline constexpr char kZoomPercentageKey[] = "zoom_percentage";  // int, 0
// The zoom in use in percent; written only.
inline constexpr char kCurrentZoomPercentageKey[] = "current_zoom_percentage";  // int
inline constexpr char kDevToolsUrlKey[] = "devtools-url";  // string
inline constexpr char kConfigUrlOverrideKey[] = "config_url_override";  // string
// The last downloaded shell configuration text.
inline constexpr char kLastKnownShellConfigKey[] = "last_known_shell_config";  // string, ""
inline constexpr char kUseBuiltInDevToolsKey[] = "use-built-in-devtools";  // bool, false
// Automation folders (strings; defaults below the documents folder) and
// playback settings.
inline constexpr char kAutomationScriptFolderKey[] = "automation_script_folder";
inline constexpr char kAutomationOutputRootFolderKey[] = "automation_output_root_folder";
inline constexpr char kAutomationInputFolderKey[] = "automation_input_folder";
inline constexpr char kAutomationKnownGoodFolderKey[] = "automation_known_good_folder";
inline constexpr char kAutomationPlaybackSpeedKey[] = "automation_playback_speed";  // int, 1
inline constexpr char kAutomationContinueOnFailureKey[] =
    "automation_continue_on_failure";  // bool

// ---- Section "WindowInfo": the main window's geometry ----
inline constexpr char kWindowInfoSection[] = "WindowInfo";

inline constexpr char kWindowLeftKey[] = "left";            // int, 0
inline constexpr char kWindowTopKey[] = "top";              // int, 0
inline constexpr char kWindowWidthKey[] = "width";          // int, 1024
inline constexpr char kWindowHeightKey[] = "height";        // int, 680
inline constexpr char kWindowMaximizedKey[] = "maximized";  // bool, false

inline constexpr int kDefaultWindowWidth = 1024;
inline constexpr int kDefaultWindowHeight = 680;

}  // namespace preferences
}  // namespace lwv_shell

#endif  // SHELL_CORE_PREFERENCE_KEYS_H_
