/*
 * Builds the browser layer's settings records and the start-up values that the entry point reads
 * from preferences, platform folders and the process's arguments. Every folder lookup goes through
 * GetFolder, which copies a platform getter's fixed-size buffer into a string. The switch readers
 * share FindSwitchArgument, which matches only an argument that begins with the switch name and
 * '=', and they hand that single argument to the core command-line parsers. Template arguments are
 * unquoted here and then checked character by character by IsValidTemplateUrl.
 */
#include "shell/core/app_utilities.h"

#include <cstring>

#include "shell/core/logging.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preference_keys.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {

namespace {

using core::kPathBufferSize;
using preferences::PreferenceManagerBase;
namespace keys = preferences;

constexpr char kTemplateSwitch[] = "--template=";
constexpr char kTemplateScheme[] = "lwv-template://";
constexpr int kUncaughtExceptionStackSize = 20;

// A folder getter of the platform object, into a std::string.
typedef bool (core::PlatformUtilsBase::*FolderGetter)(char* buffer, int size);

// If the getter fails, *folder is left untouched. The buffer starts zeroed, so a getter that
// writes a shorter text still leaves it terminated.
bool GetFolder(core::PlatformUtilsBase* platform, FolderGetter getter, std::string* folder) {
  char buffer[kPathBufferSize] = {0};
  if (!(platform->*getter)(buffer, sizeof(buffer))) return false;
  folder->assign(buffer);
  return true;
}

void SetCefString(cef_string_t* field, const std::string& value) {
  // The CefString is attached to the C field, so the assignment writes into the settings record
  // itself.
  CefString attached(field);
  attached = value;
}

int RemoteDebuggingPortForDevMode(PreferenceManagerBase* preferences) {
  int port = 0;
  const bool stored =
      preferences->GetInt(keys::kSettingsSection, keys::kDevToolsPortKey, &port, 0);
  // A missing stored value, or one of 0 or below, falls back to a free port. A stored 9222, for
  // example, is used as it is.
  if (stored && port > 0) return port;
  return core::GetAvailablePort();
}

// The layer's own log is kept only where someone reads it: developers and
// the automation harness.
void SetLayerLog(core::PlatformUtilsBase* platform, CefSettings* settings, AppMode mode) {
  if (mode == APP_MODE_NORMAL) {
    settings->log_severity = LOGSEVERITY_DISABLE;
    return;
  }
  std::string log_file;
  // Without a log path the function returns early, and the severity keeps whatever value the
  // caller had set.
  if (!GetFolder(platform, &core::PlatformUtilsBase::GetLogFilePath, &log_file)) return;
  SetCefString(&settings->log_file, log_file);
  settings->log_severity =
      mode == APP_MODE_AUTOMATION ? LOGSEVERITY_WARNING : LOGSEVERITY_ERROR;
}

// The first argument after the program name that begins with
// "<switch_name>=", or null.
const char* FindSwitchArgument(int argc, char** argv, const char* switch_name) {
  if (!argv || core::IsNullOrEmpty(switch_name)) return nullptr;
  const std::string prefix = std::string(switch_name) + "=";
  // The loop starts at 1 to skip the program name. Because the prefix includes '=', "--type"
  // cannot match an argument such as "--typeface=x".
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i];
  }
  return nullptr;
}

}  // namespace

void InitializeCefSettings(PreferenceManagerBase* preferences, core::PlatformUtilsBase* platform,
                           CefSettings* settings, AppMode mode) {
  if (!preferences || !platform || !settings) return;
  settings->no_sandbox = mode == APP_MODE_AUTOMATION ? 1 : 0;
  settings->windowless_rendering_enabled = 1;
  settings->command_line_args_disabled = 1;
  settings->multi_threaded_message_loop = 0;
  // The port is cleared first, so no mode other than dev ever gets a debugging port.
  settings->remote_debugging_port = 0;
  if (mode == APP_MODE_DEV) {
    settings->remote_debugging_port = RemoteDebuggingPortForDevMode(preferences);
  }
  settings->pack_loading_disabled = 0;
  settings->uncaught_exception_stack_size = kUncaughtExceptionStackSize;

  std::string cache_folder;
  if (GetFolder(platform, &core::PlatformUtilsBase::GetBrowserCacheFolder, &cache_folder)) {
    SetCefString(&settings->cache_path, cache_folder);
    SetCefString(&settings->root_cache_path, cache_folder);
  }
  SetLayerLog(platform, settings, mode);

  std::string language;
  if (platform->GetLanguage(&language)) {
    SetCefString(&settings->locale, language);
    LOG(INFO) << "User locale: " << language;
  } else {
    LOG(WARNING) << "Failed to determine user locale.";
  }
}

void InitializeBrowserSettings(PreferenceManagerBase* preferences,
                               CefBrowserSettings* settings) {
  if (!preferences || !settings) return;
  settings->remote_fonts = STATE_ENABLED;
  settings->javascript = STATE_ENABLED;
  settings->javascript_close_windows = STATE_DISABLED;
  settings->javascript_access_clipboard = STATE_ENABLED;
  settings->javascript_dom_paste = STATE_ENABLED;
  settings->image_loading = STATE_ENABLED;
  settings->image_shrink_standalone_to_fit = STATE_DEFAULT;
  settings->text_area_resize = STATE_DEFAULT;
  settings->tab_to_links = STATE_DEFAULT;
  settings->local_storage = STATE_ENABLED;
  settings->databases = STATE_DISABLED;
  bool disable_webgl = false;
  // When the key is missing, disable_webgl stays false and WebGL stays on.
  preferences->GetBool(keys::kSettingsSection, keys::kDisableWebGLKey, &disable_webgl, false);
  settings->webgl = disable_webgl ? STATE_DISABLED : STATE_ENABLED;
}

std::string GetStartUrl(PreferenceManagerBase* preferences, AppMode mode) {
  if (mode == APP_MODE_AUTOMATION) return "about:blank";
  std::string url;
  if (mode == APP_MODE_DEV) {
    preferences::GetStoredString(preferences, keys::kSettingsSection, keys::kUrlKey, &url);
  }
  return url;
}

bool GetProxySettings(PreferenceManagerBase* preferences, ProxySettings* out) {
  if (!preferences || !out) return false;
  bool any = false;
  // Every read runs even after an earlier one succeeds, because |= always evaluates its right
  // side. This way each stored key reaches *out.
  any |= preferences->GetBool(keys::kSettingsSection, keys::kNoProxyServerKey,
                              &out->no_proxy_server, false);
  any |= preferences->GetBool(keys::kSettingsSection, keys::kProxyAutoDetectKey,
                              &out->proxy_auto_detect, false);
  any |= preferences::GetStoredString(preferences, keys::kSettingsSection, keys::kProxyServerKey,
                                       &out->proxy_server);
  any |= preferences::GetStoredString(preferences, keys::kSettingsSection, keys::kProxyBypassListKey,
                                       &out->proxy_bypass_list);
  any |= preferences::GetStoredString(preferences, keys::kSettingsSection, keys::kProxyPacUrlKey,
                                       &out->proxy_pac_url);
  return any;
}

bool CreateAppDirectories(CefRefPtr<file_io::FileIOManagerBase> file_manager,
                          core::PlatformUtilsBase* platform) {
  if (!file_manager || !platform) return false;
  const FolderGetter getters[] = {&core::PlatformUtilsBase::GetBrowserCacheFolder,
                                  &core::PlatformUtilsBase::GetLogsFolder,
                                  &core::PlatformUtilsBase::GetPreferencesFolder};
  std::string folders[3];
  bool found[3] = {false, false, false};
  // All three folders are created before any of them is checked, so one folder that cannot be
  // found does not stop the other two from being made.
  for (int i = 0; i < 3; ++i) {
    found[i] = GetFolder(platform, getters[i], &folders[i]);
    if (found[i]) file_manager->CreateDirectory(folders[i].c_str());
  }
  // Checked as cache, preferences, logs.
  for (int i : {0, 2, 1}) {
    // The indexes follow the getters array. The first folder that is missing, or that could not be
    // found, ends the check with false.
    if (!found[i] || !file_manager->DirectoryExists(folders[i].c_str())) return false;
  }
  return true;
}

std::string BrowserLogPath(core::PlatformUtilsBase* platform) {
  std::string path;
  // An empty logs folder is treated like an unknown one, so a bare "/browser.log" path is never
  // built.
  if (!platform || !GetFolder(platform, &core::PlatformUtilsBase::GetLogsFolder, &path) ||
      path.empty()) {
    return "";
  }
  return path + "/browser.log";
}

bool OpenBrowserLog(core::PlatformUtilsBase* platform) {
  const std::string path = BrowserLogPath(platform);
  if (path.empty()) return false;
  // The log is flushed first, so the opened file shows the lines written so far.
  core::FlushLog();
  return platform->OpenWithDefaultApplication(path.c_str());
}

bool GetTemplateArgument(const char* argument) {
  if (!core::StartsWith(argument, kTemplateSwitch, false)) return false;
  std::string value(argument + strlen(kTemplateSwitch));
  if (!value.empty()) {
    const char first = value.front();
    const char last = value.back();
    // A quote at either end marks the value as quoted, and then both ends must be the same quote.
    // So "'abc'" becomes abc, while "'abc" or a lone quote is refused.
    const bool quoted = first == '"' || first == '\'' || last == '"' || last == '\'';
    if (quoted) {
      if (first != last || value.size() < 2) return false;
      value = value.substr(1, value.size() - 2);
    }
  }
  // An empty value still reaches IsValidTemplateUrl, which refuses it.
  return IsValidTemplateUrl(value.c_str());
}

bool IsValidTemplateUrl(const char* address) {
  if (core::IsNullOrEmpty(address)) return false;
  std::string text(address);
  // Turning "%20" into a blank first lets an encoded blank pass the character test below.
  core::ReplaceAll(&text, "%20", " ");
  if (!core::StartsWith(text.c_str(), kTemplateScheme, false)) return false;
  core::ReplaceAll(&text, kTemplateScheme, "");
  if (text.empty()) return false;
  for (char ch : text) {
    // Setting bit 0x20 turns ASCII capitals into lower-case letters, so only one letter range
    // needs testing. No other byte lands in a-z this way.
    const char lower = static_cast<char>(ch | 0x20);
    const bool allowed = (lower >= 'a' && lower <= 'z') ||
                         core::IsAsciiDigit(static_cast<unsigned char>(ch)) || ch == ' ' ||
                         ch == '-' || ch == '_' || ch == '/';
    if (!allowed) return false;
  }
  core::RemoveChar(&text, ' ');
  return !text.empty();
}

bool GetArgumentSwitchValue(int argc, char** argv, const char* switch_name, std::string* value) {
  const char* argument = FindSwitchArgument(argc, argv, switch_name);
  // Only the first argument carrying the switch is read; any later repeat is ignored.
  return argument && core::GetSwitchValue(argument, switch_name, value);
}

// The single argument holds the switch at its start, so the command-line
// readers find it there and nowhere else.
std::string GetProcessTypeFromArguments(int argc, char** argv) {
  return core::GetProcessType(FindSwitchArgument(argc, argv, "--type"));
}

AppMode GetAppModeFromArguments(int argc, char** argv) {
  return core::GetAppModeFromCommandLine(FindSwitchArgument(argc, argv, "--lwv-app-mode"));
}

bool GetAutomationPortFromArguments(int argc, char** argv, int* port) {
  if (!port) return false;
  std::string enabled;
  // Any value other than exactly "true", including "TRUE" or an empty value, leaves automation
  // off.
  if (!GetArgumentSwitchValue(argc, argv, "--automation-mode-enabled", &enabled) ||
      enabled != "true") {
    return false;
  }
  std::string port_text;
  if (!GetArgumentSwitchValue(argc, argv, "--automation-port", &port_text)) return false;
  const int value = core::SafeAtoi(port_text.c_str());
  // A converted value of 0 or below is refused, and *port keeps its previous value.
  if (value <= 0) return false;
  *port = value;
  return true;
}

}  // namespace lwv_shell
