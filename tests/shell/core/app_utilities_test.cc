/*
 * Checks the shell's start-up helpers against a temporary application-data folder. They parse the
 * template, process-type, app-mode and automation-port switches from argv, fill CEF and browser
 * settings from the mode and stored preferences, choose the start address, read proxy keys, create
 * the application folders and open the browser log. The fixture sets the app-data override in its
 * constructor and clears it in its destructor, so every path a helper builds lands below dir_.
 * Preferences() writes settings.conf and builds a new store on it. Each call replaces the store
 * from the call before, so an older pointer is stale after the next call.
 */
#include "shell/core/app_utilities.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "tests/support/file_facts.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::IsFolder;
using lwv_test::ScopedEnv;
using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

// The shell's folders below a temporary application-data folder, and a
// preferences store on a settings file the test writes.
class AppUtilitiesTest : public testing::Test {
 protected:
  // dir_ is declared before files_, so it already exists when Join runs here. files_ starts with
  // the only reference to the file services, which CreatesTheApplicationFolders checks with
  // HasOneRef.
  AppUtilitiesTest() : files_(new file_io::FileIOManager()) {
    core::SetAppDataFolderOverride(dir_.Join("appdata").c_str());
  }
  // The destructor body runs before dir_ is destroyed, so the override never outlives the folder
  // it names or leaks into later tests.
  ~AppUtilitiesTest() override { core::ClearFolderOverridesForTesting(); }

  // Tests rely on the store finding settings.conf in the folder it is given, which here is dir_.
  // An empty string gives a settings file with no keys, so every lookup falls back to its default.
  preferences::PreferenceManager* Preferences(const std::string& settings) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(WriteTextFile(dir_.Join("settings.conf"), settings));
    preferences_ = std::make_unique<preferences::PreferenceManager>(files_.get(),
                                                                     dir_.path().c_str());
    return preferences_.get();
  }

  // For example, AppData("logs") gives dir_/appdata/logs, the same path the helpers derive from
  // the override set in the constructor.
  std::string AppData(const std::string& relative) const {
    return dir_.Join("appdata/" + relative);
  }

  ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManager> files_;
  std::unique_ptr<preferences::PreferenceManager> preferences_;
  // A default-constructed platform object for the helpers that need platform answers but run no
  // programs.
  core::PlatformUtils platform_;
};

// The whole argument, switch included, goes to GetTemplateArgument. It is accepted only with the
// exact lower-case "--template=" switch and a value that, after a matching pair of quotes and the
// scheme prefixes are removed, leaves a non-empty name of permitted characters.
TEST(TemplateArgumentTest, AcceptsOnlyPlainTemplateAddresses) {
  struct Case {
    const char* argument;
    bool accepted;
  };
  // The rejected rows cover a missing value, mismatched or lone quotes, a bare scheme, a name of
  // only encoded spaces, an upper-case scheme or switch, a single dash, the punctuation '.', '?',
  // ':' and ';', and non-ASCII bytes.
  const Case cases[] = {
      {"--template=lwv-template://banner/wide_1", true},
      {"--template='lwv-template://banner'", true},
      {"--template=\"lwv-template://banner\"", true},
      {"--template=lwv-template://my%20banner", true},
      // The prefix may repeat; what remains decides.
      {"--template=lwv-template://lwv-template://x", true},
      {"--template=", false},
      {"--template", false},
      {"--template=\"lwv-template://banner'", false},
      {"--template='lwv-template://banner", false},
      {"--template='", false},
      {"--template=''", false},
      {"--template=lwv-template://", false},
      {"--template=lwv-template://%20%20", false},
      {"--template=LWV-TEMPLATE://banner", false},
      {"--template=lwv-template://a.b", false},
      {"--template=lwv-template://a?b", false},
      {"--template=lwv-template://a:b", false},
      {"--template=lwv-template://a;rm", false},
      {"--template=lwv-template://caf\xc3\xa9", false},
      {"--Template=lwv-template://banner", false},
      {"-template=lwv-template://banner", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(c.accepted, GetTemplateArgument(c.argument));
  }
  // Null input is answered with false by both functions instead of being read.
  EXPECT_FALSE(GetTemplateArgument(nullptr));
  EXPECT_FALSE(IsValidTemplateUrl(nullptr));
  // A literal space inside the name passes IsValidTemplateUrl, while a name made only of "%20%20"
  // is refused by the table above.
  EXPECT_TRUE(IsValidTemplateUrl("lwv-template://x y"));
}

// The role and mode come from arguments that begin with the switch, never
// from inside another argument's value.
TEST(ArgumentSwitchTest, RoleModeAndAutomationPortComeFromTheirOwnArguments) {
  // Each row lists the arguments and the three expected answers. A port of -1 means
  // GetAutomationPortFromArguments must return false and the output must end at its starting -1.
  struct Case {
    std::vector<std::string> arguments;  // after the program name
    const char* type;
    AppMode zygote_mode;
    int port;  // -1: no automation
  };
  // An empty "--type=" falls back to "browser", and an unknown mode gives APP_MODE_NORMAL. A port
  // needs "--automation-mode-enabled=true" in exactly lower case plus a port above zero, given in
  // either order. The mode is read whether it comes before or after --type.
  const Case cases[] = {
      {{}, "browser", APP_MODE_NORMAL, -1},
      {{"--type=renderer"}, "renderer", APP_MODE_NORMAL, -1},
      {{"--type="}, "browser", APP_MODE_NORMAL, -1},
      {{"--type=zygote", "--lwv-app-mode=dev"}, "zygote", APP_MODE_DEV, -1},
      {{"--lwv-app-mode=automation", "--type=zygote"}, "zygote", APP_MODE_AUTOMATION, -1},
      {{"--lwv-app-mode=other"}, "browser", APP_MODE_NORMAL, -1},
      {{"--automation-mode-enabled=true", "--automation-port=9222"}, "browser",
       APP_MODE_NORMAL, 9222},
      {{"--automation-port=9222", "--automation-mode-enabled=true"}, "browser",
       APP_MODE_NORMAL, 9222},
      {{"--automation-mode-enabled=true", "--automation-port=0"}, "browser", APP_MODE_NORMAL,
       -1},
      {{"--automation-mode-enabled=TRUE", "--automation-port=9222"}, "browser",
       APP_MODE_NORMAL, -1},
      {{"--automation-mode-enabled=true"}, "browser", APP_MODE_NORMAL, -1},
      // Switch texts inside another argument's value count for nothing.
      {{"--template=x --type=renderer --lwv-app-mode=dev"}, "browser", APP_MODE_NORMAL, -1},
      {{"--template=lwv-template://a --automation-mode-enabled=true --automation-port=5"},
       "browser", APP_MODE_NORMAL, -1},
      {{"--automation-mode-enabled=true", "--x=--automation-port=5"}, "browser",
       APP_MODE_NORMAL, -1},
      {{"--automation-mode-enabled=true --automation-port=5"}, "browser", APP_MODE_NORMAL, -1},
      {{"x--type=renderer"}, "browser", APP_MODE_NORMAL, -1},
  };
  // storage owns the strings and argv points into them, ending with nullptr as main's argv does.
  // storage must not change after argv is built, or moved strings would leave those pointers
  // dangling. argc counts the program name but not the terminator.
  for (const Case& c : cases) {
    std::vector<std::string> storage = {"/opt/app/lumenweave"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    // &argument[0] yields the writable char* that argv's element type needs.
    for (std::string& argument : storage) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    // The trace shows the whole joined command line of a failing row.
    SCOPED_TRACE(core::JoinCommandLine(argc, argv.data()));

    EXPECT_EQ(c.type, GetProcessTypeFromArguments(argc, argv.data()));
    EXPECT_EQ(c.zygote_mode, GetAppModeFromArguments(argc, argv.data()));
    // Starting at -1 means a rejected row passes only if no other value, such as the 0 from
    // "--automation-port=0", was written.
    int port = -1;
    EXPECT_EQ(c.port != -1, GetAutomationPortFromArguments(argc, argv.data(), &port));
    EXPECT_EQ(c.port, port);
  }
  // With argv holding only the program name, no switch can be found. A null port output is
  // answered with false. value staying "untouched" shows that a missing switch leaves the output
  // string as it was.
  char program[] = "lumenweave";
  char* argv[] = {program, nullptr};
  std::string value = "untouched";
  EXPECT_FALSE(GetArgumentSwitchValue(1, argv, "--type", &value));
  EXPECT_FALSE(GetAutomationPortFromArguments(1, argv, nullptr));
  EXPECT_EQ("untouched", value);
}

// With no stored preferences and LANGUAGE "de_DE:en_US", the first entry of the list becomes the
// locale and is logged. Only automation turns the sandbox off. Normal mode disables logging and
// leaves log_file empty, while dev and automation log to logs/debug.log at error and warning
// level. Both cache paths point to the versioned cache folder below app data.
TEST_F(AppUtilitiesTest, CefSettingsFollowTheMode) {
  ScopedEnv language("LANGUAGE", "de_DE:en_US");
  preferences::PreferenceManager* preferences = Preferences("");
  const std::string cache = AppData("data/cache/14_2_4_0");
  const std::string debug_log = AppData("logs/debug.log");

  struct Case {
    AppMode mode;
    int no_sandbox;
    cef_log_severity_t severity;
    const char* log_file;
  };
  const Case cases[] = {
      {APP_MODE_NORMAL, 0, LOGSEVERITY_DISABLE, ""},
      {APP_MODE_DEV, 0, LOGSEVERITY_ERROR, debug_log.c_str()},
      {APP_MODE_AUTOMATION, 1, LOGSEVERITY_WARNING, debug_log.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new capture per row, so the locale line found was written by this row's call.
    ScopedLogCapture log;
    // A new CefSettings per row, so no field set for one mode carries over into the next.
    CefSettings settings;
    InitializeCefSettings(preferences, &platform_, &settings, c.mode);
    EXPECT_EQ(c.no_sandbox, settings.no_sandbox);
    EXPECT_EQ(1, settings.windowless_rendering_enabled);
    EXPECT_EQ(1, settings.command_line_args_disabled);
    EXPECT_EQ(0, settings.multi_threaded_message_loop);
    EXPECT_EQ(0, settings.pack_loading_disabled);
    EXPECT_EQ(20, settings.uncaught_exception_stack_size);
    EXPECT_EQ(cache, CefString(&settings.cache_path).ToString());
    EXPECT_EQ(cache, CefString(&settings.root_cache_path).ToString());
    EXPECT_EQ(c.severity, settings.log_severity);
    EXPECT_EQ(c.log_file, CefString(&settings.log_file).ToString());
    EXPECT_EQ("de_DE", CefString(&settings.locale).ToString());
    EXPECT_TRUE(log.Contains("User locale: de_DE"));
    // The debugging port is for developers only; a free one when none is
    // stored.
    if (c.mode == APP_MODE_DEV) {
      EXPECT_GT(settings.remote_debugging_port, 0);
    } else {
      EXPECT_EQ(0, settings.remote_debugging_port);
    }
  }

  // All-null arguments must return without touching anything.
  InitializeCefSettings(nullptr, nullptr, nullptr, APP_MODE_NORMAL);  // nothing happens
}

// With both LANGUAGE and LANG unset, no locale is found: a log line says so and the locale already
// in settings stays. In dev mode a stored devtools-port is used as given. A negative stored port
// is passed over, and a free port above zero is used as when none is stored.
TEST_F(AppUtilitiesTest, DevModeDebuggingPortAndAMissingLanguage) {
  // A null value unsets the variable.
  ScopedEnv language("LANGUAGE", nullptr);
  ScopedEnv lang("LANG", nullptr);
  ScopedLogCapture log;
  CefSettings settings;
  // Set beforehand so the test can see the field is not overwritten when the locale lookup fails.
  CefString(&settings.locale) = "kept";
  InitializeCefSettings(Preferences("[Settings]\ndevtools-port=9333\n"), &platform_, &settings,
                        APP_MODE_DEV);
  EXPECT_EQ(9333, settings.remote_debugging_port);
  EXPECT_EQ("kept", CefString(&settings.locale).ToString());
  EXPECT_TRUE(log.Contains("Failed to determine user locale."));

  // The second Preferences call destroys the first store, which is fine because the first
  // InitializeCefSettings call has already returned.
  CefSettings negative;
  InitializeCefSettings(Preferences("[Settings]\ndevtools-port=-4\n"), &platform_, &negative,
                        APP_MODE_DEV);
  EXPECT_GT(negative.remote_debugging_port, 0);
}

// For both values of disable-webgl, every fixed browser setting is checked and only webgl follows
// the stored key.
TEST_F(AppUtilitiesTest, BrowserSettingsAndWebGL) {
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 12;  // not the shell's: left alone
    InitializeBrowserSettings(
        Preferences(std::string("[Settings]\ndisable-webgl=") + (disable ? "true" : "false")),
        &settings);
    EXPECT_EQ(STATE_ENABLED, settings.remote_fonts);
    EXPECT_EQ(STATE_ENABLED, settings.javascript);
    EXPECT_EQ(STATE_DISABLED, settings.javascript_close_windows);
    EXPECT_EQ(STATE_ENABLED, settings.javascript_access_clipboard);
    EXPECT_EQ(STATE_ENABLED, settings.javascript_dom_paste);
    EXPECT_EQ(STATE_ENABLED, settings.image_loading);
    EXPECT_EQ(STATE_DEFAULT, settings.image_shrink_standalone_to_fit);
    EXPECT_EQ(STATE_DEFAULT, settings.text_area_resize);
    EXPECT_EQ(STATE_DEFAULT, settings.tab_to_links);
    EXPECT_EQ(STATE_ENABLED, settings.local_storage);
    EXPECT_EQ(STATE_DISABLED, settings.databases);
    EXPECT_EQ(disable ? STATE_DISABLED : STATE_ENABLED, settings.webgl);
    EXPECT_EQ(12, settings.windowless_frame_rate);
  }
}

// Normal mode ignores a stored url and returns "". Dev mode returns the stored url, or "" when it
// is blank or there is no store. Automation always returns about:blank, even without a store.
TEST_F(AppUtilitiesTest, StartAddressByMode) {
  preferences::PreferenceManager* with_url = Preferences("[Settings]\nurl=https://dev.example/\n");
  EXPECT_EQ("", GetStartUrl(with_url, APP_MODE_NORMAL));
  EXPECT_EQ("https://dev.example/", GetStartUrl(with_url, APP_MODE_DEV));
  EXPECT_EQ("about:blank", GetStartUrl(with_url, APP_MODE_AUTOMATION));
  EXPECT_EQ("about:blank", GetStartUrl(nullptr, APP_MODE_AUTOMATION));
  EXPECT_EQ("", GetStartUrl(Preferences("[Settings]\nurl=\n"), APP_MODE_DEV));
  EXPECT_EQ("", GetStartUrl(nullptr, APP_MODE_DEV));
}

// The answer is false when no proxy key is stored; a url key alone does not count. It is true as
// soon as any proxy key is stored, whatever its value. The unstored proxy_pac_url keeps the
// caller's value.
TEST_F(AppUtilitiesTest, ProxySettingsReportAnyStoredKey) {
  ProxySettings none;
  EXPECT_FALSE(GetProxySettings(Preferences("[Settings]\nurl=x\n"), &none));

  // A stored key counts whatever its value.
  ProxySettings auto_detect_off;
  auto_detect_off.proxy_auto_detect = true;  // overwritten with the default
  EXPECT_TRUE(GetProxySettings(Preferences("[Settings]\nproxy-auto-detect=false\n"),
                               &auto_detect_off));
  EXPECT_FALSE(auto_detect_off.proxy_auto_detect);

  ProxySettings all;
  all.proxy_pac_url = "kept when not stored";
  EXPECT_TRUE(GetProxySettings(Preferences("[Settings]\n"
                                           "no-proxy-server=true\n"
                                           "proxy-server=http://proxy:3128\n"
                                           "proxy-bypass-list=*.local;10.*\n"),
                               &all));
  EXPECT_TRUE(all.no_proxy_server);
  EXPECT_FALSE(all.proxy_auto_detect);
  EXPECT_EQ("http://proxy:3128", all.proxy_server);
  EXPECT_EQ("*.local;10.*", all.proxy_bypass_list);
  EXPECT_EQ("kept when not stored", all.proxy_pac_url);

  EXPECT_FALSE(GetProxySettings(nullptr, &all));
  // preferences_ here is the store made by the last Preferences call, so only the null output
  // decides this result.
  EXPECT_FALSE(GetProxySettings(preferences_.get(), nullptr));
}

// The helper makes the versioned cache, logs and preferences folders below the override and
// returns true. Afterwards files_ again holds the only reference, so the helper keeps no copy of
// the pointer, even when it refuses null file services or a null platform.
TEST_F(AppUtilitiesTest, CreatesTheApplicationFolders) {
  // A platform object from the factory, owned here.
  std::unique_ptr<core::PlatformUtils> platform(core::PlatformUtils::Create());
  EXPECT_TRUE(CreateAppDirectories(files_, platform.get()));
  EXPECT_TRUE(IsFolder(AppData("data/cache/14_2_4_0")));
  EXPECT_TRUE(IsFolder(AppData("logs")));
  EXPECT_TRUE(IsFolder(AppData("preferences")));
  // The reference it was given is released.
  EXPECT_TRUE(files_->HasOneRef());

  EXPECT_FALSE(CreateAppDirectories(files_, nullptr));
  EXPECT_FALSE(CreateAppDirectories(nullptr, platform.get()));
  EXPECT_TRUE(files_->HasOneRef());

  // A folder that cannot be made (a file in the way) is reported.
  core::SetAppDataFolderOverride(dir_.Join("blocked").c_str());
  ASSERT_TRUE(WriteTextFile(dir_.Join("blocked"), "a file"));
  EXPECT_FALSE(CreateAppDirectories(files_, platform.get()));
}

// The platform object with its program runs recorded instead of made,
// with the opened file's content at that moment.
class RecordingPlatform : public core::PlatformUtils {
 public:
  // Records argv and reads the file named by the last argument at the moment of the run, so the
  // test sees what the log held before any opener could have touched it. Returns exit_status so
  // the caller's handling of a failed run can be driven.
  int RunSystemCommand(const std::vector<std::string>& argv, const char*) override {
    runs.push_back(argv);
    if (!argv.empty()) content_at_run = lwv_test::ReadTextFile(argv.back());
    return exit_status;
  }
  std::vector<std::vector<std::string>> runs;
  std::string content_at_run;
  // 0 makes OpenBrowserLog succeed; the test later sets 3 to see it fail.
  int exit_status = 0;
};

// Logging writes into the logs folder below app data. The line written just before OpenBrowserLog
// must already be in the file when the recorder reads it, which shows the log is flushed before
// the opener runs. The opener's last argument is browser.log's path.
TEST_F(AppUtilitiesTest, OpensTheBrowserLogFlushedFirst) {
  // InitLogging is given this folder, so it must exist first.
  ASSERT_TRUE(files_->CreateDirectory(AppData("logs").c_str()));
  ASSERT_TRUE(core::InitLogging("browser", core::INFO, core::GetDefaultMaxLogSize(),
                                AppData("logs").c_str()));
  RecordingPlatform platform;
  LOG(INFO) << "written before the opener starts";
  EXPECT_TRUE(OpenBrowserLog(&platform));
  // Logging is shut down before the first ASSERT, so an early return from a failed assertion
  // cannot leave logging running into the temporary folder.
  core::ShutdownLogging();
  ASSERT_EQ(1u, platform.runs.size());
  EXPECT_EQ(AppData("logs/browser.log"), platform.runs[0].back());
  EXPECT_NE(std::string::npos, platform.content_at_run.find("written before the opener starts"));

  // A non-zero exit status from the run makes OpenBrowserLog return false, and a null platform
  // does the same.
  platform.exit_status = 3;
  EXPECT_FALSE(OpenBrowserLog(&platform));
  EXPECT_FALSE(OpenBrowserLog(nullptr));
}

}  // namespace
}  // namespace lwv_shell
