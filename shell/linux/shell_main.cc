#include "shell/linux/shell_main.h"

#include "shell/automation/automation_manager.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog_manager/dialog_manager.h"
#include "include/cef_app.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/engine_choice.h"
#include "shell/cef_objects/skarn_cef_app.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/start_page.h"
#include "shell/core/app_utilities.h"
#include "shell/core/dev_mode_check.h"
#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/preference_keys.h"
#include "shell/core/utils.h"
#include "shell/linux/browser_view_delegate.h"
#include "shell/linux/close_signals.h"
#include "shell/linux/file_dialog_manager.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "shell/linux/preview_manager.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/start_checks.h"
#include "shell/linux/views_window_delegate.h"
#include "shell/linux/window_delegate_generic.h"
#include "shell/linux/x11_error_handlers.h"

namespace lwv_shell {

namespace {

using cef_objects::SkarnCefApp;
using cef_objects::SkarnCefClient;
namespace keys = preferences;

// Containers of the maker's test farm carry this folder.
constexpr char kTarnslateMarkerFolder[] = "/opt/vorlax/orvix-containers";

// The one browser client, released at shut-down; at exit it is found
// empty after a normal shut-down.
CefRefPtr<SkarnCefClient> g_client;

// ---- Close signals (TID_UI) ----

// How long the main browser may take to close after a close signal before
// the message loop is ended anyway: a session that logs out waits only a
// few seconds before it kills what is left.
constexpr int kSignalCloseLimitMs = 3000;

// What the close-signal and display-loss callbacks (plain functions, run
// on TID_UI) need of the main loop.
struct MainLoopState {
  // Set while the message loop runs; close signals act only then.
  bool running = false;
  bool signal_close_started = false;
  // The preferences store the geometry goes into; owned by the client.
  keys::PreferenceManagerBase* preferences = nullptr;
};
MainLoopState g_main_loop;

void QuitIfStillRunning() {
  if (!g_main_loop.running) return;
  LOG(WARNING) << "The main browser did not close in time after a close signal";
  CefQuitMessageLoop();
}

// The close a signal asks for (and the close button while a native dialog
// is open), which nothing may refuse (neither the web
// application nor a playing script): the window's geometry is kept and the
// main browser closed, so the shut-down saves the preferences as after the
// close button.
void CloseWithoutRefusal() {
  if (!g_main_loop.running || g_main_loop.signal_close_started || !g_client) return;
  g_main_loop.signal_close_started = true;
  // A playing script would keep the window open, and its waits the shell.
  if (auto automation = g_client->GetAutomationManager()) automation->InterruptPlayback();
  SaveWindowGeometry(core::GetMainWindowHolder()->window(), g_main_loop.preferences);
  CefRefPtr<CefBrowser> browser = g_client->GetMainBrowser();
  if (browser) browser->GetHost()->CloseBrowser(true);
  CefPostDelayedTask(TID_UI, CefCreateClosureTask(base::BindOnce(&QuitIfStillRunning)),
                     kSignalCloseLimitMs);
}

void CloseOnSignal(int signal_number) {
  if (g_main_loop.running && !g_main_loop.signal_close_started && g_client) {
    LOG(INFO) << "Closing on signal " << signal_number;
  }
  CloseWithoutRefusal();
}

// Inside Xlib, on whichever thread met the loss: the shut-down runs on
// TID_UI, in order, once the loop gets there (at once when it runs).
void EndOnDisplayLoss() {
  CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce([] {
                if (g_main_loop.running) CefQuitMessageLoop();
              })));
}

// A settings file the store could not read whole is kept beside itself
// before the first save replaces it, and the user told once.
void KeepUnreadableSettings(keys::PreferenceManager* preferences) {
  const std::string problem = preferences->load_problem();
  if (problem.empty()) return;
  const std::string kept = preferences->KeepUnreadableFile();
  TellUser("The settings file " + preferences->path() + " could not be read (" + problem + "): " +
           (kept.empty() ? "it could not be kept either, and the next save replaces it"
                         : "it was kept as " + kept) +
           "; the shell goes on with the settings it could read");
}

// A first argument "--template..." is accepted only alone, as
// "--template=" or with a valid template address. Why it was refused, ""
// when the arguments are accepted.
std::string RefusedArgumentsReason(int argc, char** argv) {
  if (argc < 2 || !core::StartsWith(argv[1], "--template", false)) return "";
  const std::string argument = argv[1];
  if (argc > 2) {
    return "The argument " + argument + " must be the only one, and " + std::to_string(argc - 2) +
           " more followed it: the shell did not start";
  }
  if (argument == "--template=" || GetTemplateArgument(argv[1])) return "";
  if (!core::StartsWith(argv[1], "--template=", false)) {
    return "The argument " + argument +
           " is refused: a template is named as --template=lwv-template://<name>; the shell did "
           "not start";
  }
  return "The template address in " + argument +
         " is refused: it must be lwv-template:// followed by letters, digits, spaces, '-', '_' "
         "and '/' only, in matching quotes or none; the shell did not start";
}

// Owned copies of the arguments and a null-terminated array into them.
class ArgumentCopy {
 public:
  ArgumentCopy(int argc, char** argv) : texts_(argv, argv + argc) {
    for (std::string& text : texts_) pointers_.push_back(&text[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// A variable's value when set and not empty, else "".
std::string NonEmptyVariable(core::PlatformUtilsBase* platform, const char* name) {
  const char* value = platform->GetEnvironmentVariable(name);
  return value ? value : "";
}

struct ModeChoice {
  AppMode mode = APP_MODE_NORMAL;
  bool automation = false;
  int automation_port = -1;
  bool verbose = false;
  std::string log_folder;
};

// Decided once, before the log opens. Sub-processes other than the zygote
// run in normal mode; the zygote reads the mode the browser gave it.
ModeChoice DecideMode(int argc, char** argv, const std::string& process_type,
                      keys::PreferenceManagerBase* preferences, core::PlatformUtils* platform) {
  ModeChoice choice;
  bool automation = false;
  if (process_type == "zygote") {
    choice.mode = GetAppModeFromArguments(argc, argv);
    automation = choice.mode == APP_MODE_AUTOMATION;
  } else if (process_type == "browser") {
    automation = GetAutomationPortFromArguments(argc, argv, &choice.automation_port);
    if (!automation) {
      choice.mode = IsDevModeEnabled(preferences, platform) ? APP_MODE_DEV : APP_MODE_NORMAL;
    }
  }
  if (automation) {
    choice.mode = APP_MODE_AUTOMATION;
    choice.automation = true;
    choice.verbose = true;
    choice.log_folder = NonEmptyVariable(platform, "LWV_LOG_DIR");
    return choice;
  }
  preferences->GetBool(keys::kSettingsSection, keys::kVerboseLoggingKey, &choice.verbose, false);
  char folder[core::kPathBufferSize] = {0};
  if (platform->GetLogsFolder(folder, sizeof(folder))) choice.log_folder = folder;
  return choice;
}

// The value the first argument gives the switch `name`
// ("--automation-script", "--template"), or "".
std::string FirstArgumentValue(ArgumentCopy* arguments, const char* name) {
  std::string value;
  if (arguments->argc() < 2 || !core::GetSwitchValue(arguments->argv()[1], name, &value)) {
    return "";
  }
  return value;
}

// "<folder of the program>/resources", or "" when the program was started
// without a folder in its name.
std::string ResourcesFolder(const char* program) {
  std::string folder, file_name;
  if (!core::SplitFilePath(program, &folder, &file_name)) return "";
  return folder + "/resources";
}

// What the browser process made before its message loop, released in
// shut-down order.
struct BrowserProcess {
  CefRefPtr<CefBrowserView> browser_view;
  keys::PreferenceManager* preferences = nullptr;  // owned by the client
};

// False when there is no window (no display): nothing could ever close the
// message loop then.
bool CreateMainWindow(ArgumentCopy* arguments, const ModeChoice& choice,
                      BrowserProcess* process) {
  CefBrowserSettings browser_settings;
  InitializeBrowserSettings(process->preferences, &browser_settings);
  // What the window shows until the page paints: the loading page's own
  // background rather than white.
  browser_settings.background_color = cef_objects::kStartPageBackground;
  std::string start_url = GetStartUrl(process->preferences, choice.mode);
  // Until the configuration names the application, the window shows the
  // shell's own loading page rather than an empty one.
  if (start_url.empty()) start_url = g_client->StartLoadingPage();
  process->browser_view = CefBrowserView::CreateBrowserView(
      g_client.get(), start_url, browser_settings, nullptr, nullptr,
      new BrowserViewDelegate());
  // The layer keeps the window; the main-window holder names it.
  return CefWindow::CreateTopLevelWindow(new ViewsWindowDelegate(
             process->browser_view, g_client, process->preferences, WINDOW_TYPE_MAIN,
             ResourcesFolder(arguments->argv()[0]), choice.automation)) != nullptr;
}

// ---- The browser process's phases, in the order RunBrowserProcess runs them ----

// Without the app-data folders or a display the engine would start and fail
// later, leaving a blank window or none, and no word of why. False (the
// user told, `*exit_code` set) when one is missing.
bool CheckStartConditions(file_io::FileIOManager* files, core::PlatformUtils* platform,
                          int* exit_code) {
  if (files->DirectoryExists(kTarnslateMarkerFolder)) LOG(INFO) << "Running on a Tarnslate";
  std::string problem = CheckAppDataFolders(platform);
  *exit_code = kExitCodeAppDataUnwritable;
  if (problem.empty()) {
    problem = CheckDisplay();
    *exit_code = kExitCodeNoDisplay;
  }
  if (problem.empty()) return true;
  TellUser(problem);
  return false;
}

// Takes the app-data folder for this process, before anything of the
// profile or the temporary files is touched. False when another shell
// holds it: its window is brought to the front and this start ends (a
// template the command line names is not opened, and the user is told).
bool TakeAppDataFolder(ArgumentCopy* arguments, core::PlatformUtils* platform,
                       std::unique_ptr<InstanceLock>* instance) {
  char app_data[core::kPathBufferSize] = {0};
  if (!platform->GetAppDataFolder(app_data, sizeof(app_data))) return true;
  bool held_elsewhere = false;
  pid_t holder = 0;
  *instance = InstanceLock::Acquire(app_data, &held_elsewhere, &holder);
  if (!held_elsewhere) return true;
  const bool shown = BringWindowsOfProcessToFront(holder);
  const std::string template_url = FirstArgumentValue(arguments, "--template");
  const std::string text =
      "The shell already runs (process " + std::to_string(holder) + "); " +
      (shown ? "its window was brought to the front" : "it shows no window yet") +
      ", and this start ends" +
      (template_url.empty() ? "" : "; the template " + template_url + " was not opened");
  LOG(INFO) << text;
  // Also for a user who started it from a terminal, whatever the log keeps.
  fprintf(stderr, "%s\n", text.c_str());
  return false;
}

// CefInitialize with the shell's settings; false (the user told) when the
// layer could not start. `*settings` is what it started with.
bool InitializeLayer(int argc, char** argv, keys::PreferenceManager* preferences,
                     core::PlatformUtils* platform, SkarnCefApp* app, const ModeChoice& choice,
                     CefSettings* settings) {
  ProxySettings proxy;
  if (GetProxySettings(preferences, &proxy)) app->SetProxySettings(proxy);
  InitializeCefSettings(preferences, platform, settings, choice.mode);
  if (choice.automation_port > 0) settings->remote_debugging_port = choice.automation_port;
  CefMainArgs main_args(argc, argv);
  const bool initialized = CefInitialize(main_args, *settings, app, nullptr);
  // A missing Chromium is said in every mode, whatever the log keeps.
  const std::string engine_problem = cef_runtime::EngineChoiceProblem(nullptr);
  if (!initialized) {
    TellUser("The browser layer could not be initialised" +
             (engine_problem.empty() ? std::string() : ": " + engine_problem));
    return false;
  }
  if (!engine_problem.empty()) TellUser(engine_problem);
  return true;
}

// The browser client (g_client) and, in developer mode, the automation
// manager with the command line's script.
std::shared_ptr<automation::AutomationManager> CreateClient(
    ArgumentCopy* arguments, CefRefPtr<file_io::FileIOManager> files,
    std::unique_ptr<core::PlatformUtils> platform,
    std::unique_ptr<keys::PreferenceManager> preferences, const CefSettings& settings,
    const ModeChoice& choice) {
  g_client = new SkarnCefClient(
      FileDialogManager::Create(), files,
      new PreviewManager(BuildPreviewBrowserTable()), platform.release(),
      preferences.release(), settings.remote_debugging_port, choice.mode);
  g_client->InitializeZoomLevel();

  std::shared_ptr<automation::AutomationManager> automation_manager;
  if (choice.automation) {
    LOG(INFO) << "Running in automation mode";
  } else {
    g_client->GetFileIOManager()->DeleteTempFolder();
    if (choice.mode == APP_MODE_DEV) {
      automation_manager = std::make_shared<automation::AutomationManager>(g_client);
      automation_manager->Initialize();
      const std::string script = FirstArgumentValue(arguments, "--automation-script");
      if (!script.empty()) automation_manager->SetCommandLineScript(script.c_str());
      g_client->SetAutomationManager(automation_manager);
    }
  }
  if (choice.mode != APP_MODE_DEV &&
      !FirstArgumentValue(arguments, "--automation-script").empty()) {
    TellUser("--automation-script is ignored: it plays only in developer mode (the README's "
             "\"Developer mode\" says how to turn it on)");
  }
  return automation_manager;
}

// Shows the main window and serves the message loop until the window
// closes (or the process is told to); 0, or why there was no loop.
int RunMainLoop(ArgumentCopy* arguments, const ModeChoice& choice, BrowserProcess* process) {
  int exit_code = 0;
  // Before the window shows: a signal from then on is a close request, acted
  // on once the message loop runs.
  g_main_loop.preferences = process->preferences;
  std::unique_ptr<CloseSignalWatcher> close_signals = CloseSignalWatcher::Start(&CloseOnSignal);
  if (CreateMainWindow(arguments, choice, process)) {
    // After the first window: the layer opens its X connection for it and
    // puts its own handler in place then; ours come after and stay.
    InstallX11ErrorHandlers(&EndOnDisplayLoss);
    const std::string template_url = FirstArgumentValue(arguments, "--template");
    if (!template_url.empty()) g_client->OpenTemplate(template_url.c_str());
    // The close button while a dialog is open cancels it and closes as a
    // signal does: the user has chosen to leave, and the dialog's question
    // does not stop that.
    WatchCloseButtonDuringDialogs([] { return core::GetMainWindowHolder()->native_handle(); },
                                  &CloseWithoutRefusal);
    g_main_loop.running = true;
    cef_run_message_loop();
    g_main_loop.running = false;
    // A dialog request that came in while the main browser closed left its
    // task behind the close; the shut-down runs it after the window has
    // gone, where a dialog would wait for a user with nothing to answer
    // to. Dialogs from now on answer as cancelled without showing.
    dialog_manager::CancelDialogsForShutdown();
    g_client->OnMessageLoopEnded();
    StopWatchingCloseButtonDuringDialogs();
  } else {
    TellUser("The main window could not be created on the X display \"" + DisplayName() +
             "\"; the browser layer's log tells why");
    exit_code = kExitCodeLayerFailed;
  }
  close_signals.reset();
  g_main_loop.preferences = nullptr;
  g_main_loop.signal_close_started = false;
  return exit_code;
}

// What the user is told the lost engine did, by the termination status
// its main page got; an abnormal or unknown status reads as
// kEngineEndedWords.
struct EngineEnd {
  cef_termination_status_t status;
  const char* words;
};
constexpr EngineEnd kEngineEnds[] = {
    {TS_PROCESS_WAS_KILLED, "was killed"},
    {TS_PROCESS_CRASHED, "crashed"},
    {TS_PROCESS_OOM, "ran out of memory"},
};
constexpr char kEngineEndedWords[] = "ended unexpectedly";

const char* EngineEndWords(int status) {
  for (const EngineEnd& end : kEngineEnds) {
    if (end.status == status) return end.words;
  }
  return kEngineEndedWords;
}

// The exit code of a loop that ended without a failure of its own: the
// display or the engine may have gone under it.
int ExitCodeOfEndedLoop(const BrowserProcess& process) {
  if (X11DisplayWasLost()) {
    // Nothing of the window can be asked any more: its geometry stays as
    // last saved.
    TellUser("The X display \"" + DisplayName() +
             "\" went away under the running shell, which ended with it: start the shell "
             "again on a running display");
    return kExitCodeDisplayLost;
  }
  if (g_client->EngineLostStatus() >= 0) {
    TellUser(std::string("The browser engine ") + EngineEndWords(g_client->EngineLostStatus()) +
             " with the application open: exit code " + std::to_string(kExitCodeEngineLost) +
             "; start the shell again");
    // The window outlives its browser: it still tells where it was.
    SaveWindowGeometry(core::GetMainWindowHolder()->window(), process.preferences);
    return kExitCodeEngineLost;
  }
  return 0;
}

// Saves the automation settings and lets the manager go; a command-line
// script that failed turns a clean exit into the script's failure.
int FinishAutomation(std::shared_ptr<automation::AutomationManager> automation_manager,
                     ArgumentCopy* arguments, int exit_code) {
  automation_manager->SaveSettings();
  if (exit_code == 0 && automation_manager->HasCommandLineScript() &&
      !automation_manager->CommandLineScriptSucceeded()) {
    exit_code = kExitCodeScriptFailed;
    TellUser("The automation script " + FirstArgumentValue(arguments, "--automation-script") +
             " failed (" + automation_manager->GetStatusText() +
             "): exit code -100 (156 as the process's status); browser.log has every step");
  }
  g_client->SetAutomationManager(nullptr);
  return exit_code;
}

int RunBrowserProcess(int argc, char** argv, ArgumentCopy* arguments,
                      CefRefPtr<file_io::FileIOManager> files,
                      std::unique_ptr<core::PlatformUtils> platform,
                      std::unique_ptr<keys::PreferenceManager> preferences,
                      CefRefPtr<SkarnCefApp> app, const ModeChoice& choice) {
  int exit_code = 0;
  if (!CheckStartConditions(files.get(), platform.get(), &exit_code)) {
    core::ShutdownLogging();
    return exit_code;
  }
  std::unique_ptr<InstanceLock> instance;
  if (!TakeAppDataFolder(arguments, platform.get(), &instance)) {
    core::ShutdownLogging();
    return 0;
  }
  // After the lock: only the shell that owns the folder moves its files.
  KeepUnreadableSettings(preferences.get());

  CefSettings settings;
  if (!InitializeLayer(argc, argv, preferences.get(), platform.get(), app.get(), choice,
                       &settings)) {
    core::ShutdownLogging();
    return kExitCodeLayerFailed;
  }
  BrowserProcess process;
  process.preferences = preferences.get();
  std::shared_ptr<automation::AutomationManager> automation_manager = CreateClient(
      arguments, files, std::move(platform), std::move(preferences), settings, choice);

  exit_code = RunMainLoop(arguments, choice, &process);
  if (exit_code == 0) exit_code = ExitCodeOfEndedLoop(process);
  if (automation_manager) {
    exit_code = FinishAutomation(std::move(automation_manager), arguments, exit_code);
  }

  // The last chance to keep what changed: a user whose settings are lost
  // should learn it now, not at the next start.
  if (!process.preferences->Save()) {
    TellUser("The settings could not be saved to " + process.preferences->path() + " (" +
             process.preferences->save_problem() + "); changes made since the last save are lost");
  }
  LOG(INFO) << "Application shutdown. Exit code = " << exit_code;
  core::ShutdownLogging();
  process.browser_view = nullptr;
  g_client = nullptr;
  app = nullptr;
  core::SetMainWindow(nullptr, 0);
  cef_shutdown();
  return exit_code;
}

}  // namespace

int ShellMain(int argc, char** argv) {
  const std::string refused = RefusedArgumentsReason(argc, argv);
  if (!refused.empty()) {
    // The log is not open yet: standard error alone says it.
    TellUser(refused);
    return kExitCodeRefusedArguments;
  }
  ArgumentCopy arguments(argc, argv);

  CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
  std::unique_ptr<core::PlatformUtils> platform(core::PlatformUtils::Create());
  const std::string documents = NonEmptyVariable(platform.get(), "LWV_USER_DOC_DIR");
  const std::string app_data = NonEmptyVariable(platform.get(), "LWV_APP_DATA_DIR");
  if (!documents.empty()) core::SetUserDocumentsFolderOverride(documents.c_str());
  if (!app_data.empty()) core::SetAppDataFolderOverride(app_data.c_str());
  CreateAppDirectories(files, platform.get());

  char preferences_folder[core::kPathBufferSize] = {0};
  if (!platform->GetPreferencesFolder(preferences_folder, sizeof(preferences_folder))) {
    preferences_folder[0] = '\0';
  }
  auto preferences =
      std::make_unique<keys::PreferenceManager>(files.get(), preferences_folder);

  // Only the process's own switches count: a value of another argument,
  // such as a template address, cannot change the process's role or mode.
  const std::string process_type =
      GetProcessTypeFromArguments(arguments.argc(), arguments.argv());
  const ModeChoice choice = DecideMode(arguments.argc(), arguments.argv(), process_type,
                                       preferences.get(), platform.get());
  core::InitLogging(process_type.c_str(), choice.verbose ? core::INFO : core::ERROR,
                    core::GetDefaultMaxLogSize(), choice.log_folder.c_str());

  CefRefPtr<SkarnCefApp> app(new SkarnCefApp(preferences.get(), choice.mode));
  if (process_type == "browser") {
    // Chromium's start, the longest part of the window's way to the
    // application, must not wait for the programs that name the system.
    app->InitPlatformInfoInBackground(
        std::unique_ptr<core::PlatformUtilsBase>(core::PlatformUtils::Create()));
  } else {
    app->InitPlatformInfo(platform.get());
  }

  CefMainArgs main_args(argc, argv);
  const int sub_process_code = CefExecuteProcess(main_args, app.get(), nullptr);
  if (sub_process_code >= 0) {
    LOG(INFO) << "Secondary process (" << process_type << ") exit code " << sub_process_code;
    core::ShutdownLogging();
    return sub_process_code;
  }
  return RunBrowserProcess(argc, argv, &arguments, files, std::move(platform),
                           std::move(preferences), std::move(app), choice);
}

}  // namespace lwv_shell
