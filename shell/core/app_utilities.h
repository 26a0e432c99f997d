// What the entry point needs to prepare the browser layer and the start of
// the browser process: the layer's global settings and the main browser's
// settings, the proxy preferences, the start address, the application
// folders, the check of a "--template" argument, and reading the process
// role and mode from the process's own arguments. Nothing here keeps state.
//
// Threads: the main thread of the browser process before the message loop
// runs; GetStartUrl also on the UI thread while it runs, OpenBrowserLog on
// any thread. Preference keys are those of section "Settings"
// (shell/core/preference_keys.h); none is ever written here.

#ifndef SHELL_CORE_APP_UTILITIES_H_
#define SHELL_CORE_APP_UTILITIES_H_

#include <string>

#include "include/cef_base.h"
#include "shell/core/app_mode.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"

namespace lwv_shell {

// The proxy preferences, which the application object turns into the
// browser's proxy switches.
struct ProxySettings {
  bool no_proxy_server = false;
  bool proxy_auto_detect = false;
  std::string proxy_server;
  std::string proxy_bypass_list;
  std::string proxy_pac_url;
};

// Fills a freshly constructed settings record from the mode, the
// preferences and the platform folders: the sandbox off in automation
// mode; windowless rendering on; the process's arguments kept from the
// layer; the loop on the main thread; the remote-debugging port only in
// dev mode ("devtools-port" when above 0, else a free port, -1 when none);
// 20 frames of uncaught-exception stacks; the browser cache as both cache
// folders; the layer's own log in dev (errors) and automation (warnings)
// mode only; the user's language as the locale. A folder that cannot be
// found leaves its field as it was. The folders and the language are
// `platform`'s. Nothing for a null argument.
void InitializeCefSettings(preferences::PreferenceManagerBase* preferences,
                           core::PlatformUtilsBase* platform, CefSettings* settings, AppMode mode);

// The main browser's settings: script, clipboard, images, local storage
// and remote fonts on; scripts may not close windows; databases off; WebGL
// off when "disable-webgl" is true. Other fields stay as they are. Nothing
// for a null argument.
void InitializeBrowserSettings(preferences::PreferenceManagerBase* preferences,
                               CefBrowserSettings* settings);

// The address the main browser starts with: "about:blank" in automation
// mode, the stored non-empty "url" in dev mode, otherwise "" (the browser
// client then loads the web application named by the shell
// configuration).
std::string GetStartUrl(preferences::PreferenceManagerBase* preferences, AppMode mode);

// Reads the five proxy keys into *out: the two flags are always written
// (false when not stored), the texts only when stored. True when at least
// one key is stored, whatever its value; false for a null argument.
bool GetProxySettings(preferences::PreferenceManagerBase* preferences, ProxySettings* out);

// Creates the browser cache, logs and preferences folders (with missing
// parents). Takes over the given reference and releases it on every path.
// True when all three exist afterwards; a folder that cannot be found
// counts as missing.
bool CreateAppDirectories(CefRefPtr<file_io::FileIOManagerBase> file_manager,
                          core::PlatformUtilsBase* platform);

// The browser process's log file, "<logs>/browser.log"; "" when the logs
// folder is unknown.
std::string BrowserLogPath(core::PlatformUtilsBase* platform);

// Flushes the process log and opens the browser process's log file
// "<logs>/browser.log" with the desktop's default application. False when
// the logs folder is unknown or the opener fails.
bool OpenBrowserLog(core::PlatformUtilsBase* platform);

// A whole "--template=<address>" argument: the address may be enclosed in
// a matching pair of single or double quotes, which are removed, and must
// pass IsValidTemplateUrl. "--template=" alone is false here (the entry
// point accepts that form by its own test).
bool GetTemplateArgument(const char* argument);

// "lwv-template://" (case matters) followed, once every "%20" is a blank
// and every repetition of that prefix is removed, by letters, digits,
// blanks, '-', '_' and '/' only, not all of them blanks.
bool IsValidTemplateUrl(const char* address);

// ---- The process role and mode from the process's own arguments ----
// Each switch is taken only from an argument (after the program name) that
// itself begins with "<switch_name>=", so the value of another argument,
// such as a template address, can never change the process role or the
// mode. The value is read from that argument as core::GetSwitchValue reads
// a command line.

// The first such argument's value; false when there is none.
bool GetArgumentSwitchValue(int argc, char** argv, const char* switch_name, std::string* value);

// "--type", or "browser" when it is missing or empty.
std::string GetProcessTypeFromArguments(int argc, char** argv);

// "--lwv-app-mode": "dev" gives dev, "automation" automation, else normal.
AppMode GetAppModeFromArguments(int argc, char** argv);

// True only when "--automation-mode-enabled" is exactly "true" and
// "--automation-port" converts to a number above 0, which goes to *port.
bool GetAutomationPortFromArguments(int argc, char** argv, int* port);

}  // namespace lwv_shell

#endif  // SHELL_CORE_APP_UTILITIES_H_
