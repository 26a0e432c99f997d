#include "shell/automation/automation_manager.h"

#include <memory>

#include "shell/automation/automation.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/script_recorder.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/preference_keys.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"
#include "shell/linux/screen_capture.h"

namespace lwv_shell {
namespace automation {
namespace {

namespace keys = preferences;

constexpr int kPauseBeforePlayMs = 1000;
constexpr size_t kFormattedTimeSize = 50;

// What the status text says when a script reports `state`; null leaves it
// as it is.
const char* StatusTextForState(int state) {
  switch (state) {
    case AUTOMATION_SCRIPT_PARSING:
      return "Parsing script";
    case AUTOMATION_SCRIPT_PARSE_FAILED:
      return "Failed to parse script";
    case AUTOMATION_SCRIPT_READY:
      return "Script(s) parsed and ready to play";
    case AUTOMATION_SCRIPT_RUNNING:
    case AUTOMATION_SCRIPT_EXECUTING_COMMAND:
      return "Playing script";
    case AUTOMATION_SCRIPT_STOPPED:
      return "Script stopped";
    case AUTOMATION_SCRIPT_SUCCEEDED:
      return "Script completed successfully";
    case AUTOMATION_SCRIPT_FAILED:
      return "Script failed";
    default:
      return nullptr;
  }
}

bool IsFinalState(int state) {
  return state == AUTOMATION_SCRIPT_STOPPED || state == AUTOMATION_SCRIPT_SUCCEEDED ||
         state == AUTOMATION_SCRIPT_FAILED;
}

}  // namespace

AutomationManager::AutomationManager(CefRefPtr<cef_objects::SkarnCefClient> client)
    : client_(client) {
  if (client_) client_->AddWebAppStatusListener(this);
}

AutomationManager::~AutomationManager() {
  {
    cef_runtime::MutexLock recording(&recorder_mutex_);
    if (IsRecording()) {
      if (recorder_) recorder_->Stop();
      SetState(AUTOMATION_MANAGER_IDLE);
    }
  }
  if (client_) client_->RemoveWebAppStatusListener(this);
  recorder_.reset();

  // A started script reports to this manager until its final report.
  InterruptPlayback();
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  while (running_ != nullptr) ended_.Wait(&scripts_mutex_);
  DeleteQueuedScripts();
}

// ---- The entry point's operations ----

bool AutomationManager::Initialize() { return LoadSettings(); }

void AutomationManager::SetCommandLineScript(const char* name) {
  if (!name || !*name) {
    LOG(ERROR) << kAutomationLogPrefix << "Empty or null script passed on the command line";
    return;
  }
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  command_line_script_ = settings_.script_folder + "/" + name;
  has_command_line_script_ = true;
}

bool AutomationManager::HasCommandLineScript() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return has_command_line_script_;
}

bool AutomationManager::CommandLineScriptSucceeded() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  // A run the shell leaves before its end has not succeeded either.
  return command_line_script_succeeded_ && !command_line_script_failed_ && !IsBusy();
}

void AutomationManager::InterruptPlayback() {
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  shutting_down_ = true;
  if (!running_ && !IsPlaying()) return;
  {
    // Before the script can end: the exit code may be read at any moment
    // from now on.
    cef_runtime::RecursiveMutexLock state(&state_mutex_);
    if (has_command_line_script_) command_line_script_failed_ = true;
  }
  // Interrupted, not asked to stop before its next command: its sleeps and
  // its waits for a page that is going would hold the shell's end up.
  if (running_) running_.load()->Interrupt();
}

// ---- Settings and folders ----

bool AutomationManager::LoadSettings() {
  preferences::PreferenceManagerBase* store = client_ ? client_->GetPreferenceManager() : nullptr;
  core::PlatformUtilsBase* platform = client_ ? client_->GetPlatformUtils() : nullptr;

  std::string root;
  char documents[core::kPathBufferSize] = {0};
  if (platform && platform->GetUserDocumentsFolder(documents, sizeof(documents))) {
    root = std::string(documents) + "/lwv_automation/";
  }
  const auto folder_default = [&root](const char* name) {
    return root.empty() ? std::string() : root + name;
  };

  AutomationSettings loaded = GetSettings();
  loaded.script_folder = folder_default("scripts");
  loaded.output_root_folder = folder_default("output");
  loaded.input_folder = folder_default("input");
  loaded.known_good_folder = folder_default("known_good");
  const char* section = keys::kSettingsSection;
  keys::GetStoredString(store, section, keys::kAutomationScriptFolderKey, &loaded.script_folder);
  keys::GetStoredString(store, section, keys::kAutomationOutputRootFolderKey,
                        &loaded.output_root_folder);
  keys::GetStoredString(store, section, keys::kAutomationInputFolderKey, &loaded.input_folder);
  keys::GetStoredString(store, section, keys::kAutomationKnownGoodFolderKey,
                        &loaded.known_good_folder);
  if (store) {
    store->GetInt(section, keys::kAutomationPlaybackSpeedKey, &loaded.playback_speed, 1);
    store->GetBool(section, keys::kAutomationContinueOnFailureKey, &loaded.continue_on_failure,
                   loaded.continue_on_failure);
  }

  for (const std::string* folder : {&loaded.script_folder, &loaded.output_root_folder,
                                    &loaded.input_folder, &loaded.known_good_folder}) {
    CreateAutomationFolder(folder->c_str());
  }

  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  // The session folder is the session's, not the preferences': a session
  // opened meanwhile keeps it.
  loaded.output_folder = settings_.output_folder;
  settings_ = loaded;
  return true;
}

void AutomationManager::SaveSettings() {
  preferences::PreferenceManagerBase* store = client_ ? client_->GetPreferenceManager() : nullptr;
  if (!store) return;
  const AutomationSettings settings = GetSettings();
  const char* section = keys::kSettingsSection;
  store->SetString(section, keys::kAutomationScriptFolderKey, settings.script_folder.c_str());
  store->SetString(section, keys::kAutomationOutputRootFolderKey,
                   settings.output_root_folder.c_str());
  store->SetString(section, keys::kAutomationInputFolderKey, settings.input_folder.c_str());
  store->SetString(section, keys::kAutomationKnownGoodFolderKey,
                   settings.known_good_folder.c_str());
  store->SetInt(section, keys::kAutomationPlaybackSpeedKey, settings.playback_speed);
  store->SetBool(section, keys::kAutomationContinueOnFailureKey, settings.continue_on_failure);
}

bool AutomationManager::CreateAutomationFolder(const char* path) {
  CefRefPtr<file_io::FileIOManagerBase> files = client_ ? client_->GetFileIOManager() : nullptr;
  if (files && (files->DirectoryExists(path) || files->CreateDirectory(path))) return true;
  LOG(WARNING) << kAutomationLogPrefix << "Unable to create automation folder: "
               << (path ? path : "");
  return false;
}

// ---- Sessions ----

bool AutomationManager::InitializePlaybackSession() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  if (session_open_) {
    LOG(ERROR) << kAutomationLogPrefix
               << "AutomationManager attempted to initialize a playback session when one was "
                  "already initialized";
    return false;
  }
  core::GetLocalTime(&session_start_);
  const std::string folder = settings_.output_root_folder + "/" +
                             FormatTime(true, false, session_start_) + "/" +
                             FormatTime(false, true, session_start_);
  if (CreateAutomationFolder(folder.c_str())) {
    settings_.output_folder = folder;
    session_open_ = true;
  }
  failure_screenshot_number_ = 1;
  return session_open_;
}

bool AutomationManager::OpenPlaybackSession() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  if (session_open_ || InitializePlaybackSession()) return true;
  LOG(ERROR) << kAutomationLogPrefix
             << "AutomationManager was unable to initialize the playback session.";
  return false;
}

void AutomationManager::ResetPlaybackSession() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  session_open_ = false;
  settings_.output_folder.clear();
}

std::string AutomationManager::GetSessionDate() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return session_open_ ? FormatTime(true, false, session_start_) : std::string();
}

std::string AutomationManager::GetSessionTime() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return session_open_ ? FormatTime(false, true, session_start_) : std::string();
}

std::string AutomationManager::FormatTime(bool date, bool time, const struct tm& when) {
  const char* format = nullptr;
  if (date && time) {
    format = "%m_%d_%Y_%H_%M_%S";
  } else if (date) {
    format = "%m_%d_%Y";
  } else if (time) {
    format = "%H_%M_%S";
  } else {
    return std::string();
  }
  char text[kFormattedTimeSize];
  const size_t length = strftime(text, sizeof(text), format, &when);
  return std::string(text, length);
}

// ---- Queueing ----

bool AutomationManager::AddScripts(const char* path) {
  if (!client_ || !path) return false;
  if (!OpenPlaybackSession()) return false;
  std::vector<std::string> paths;
  if (IsScriptListPath(path)) {
    if (!ReadScriptList(path, &paths)) return false;
  } else {
    paths.push_back(path);
  }
  if (QueueScripts(paths)) return true;

  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  if (!IsPlaying()) DeleteQueuedScripts();
  ResetPlaybackSession();
  return false;
}

bool AutomationManager::ReadScriptList(const std::string& path,
                                       std::vector<std::string>* scripts) {
  CefRefPtr<file_io::FileIOManagerBase> files = client_->GetFileIOManager();
  char* data = nullptr;
  int length = 0;
  const bool read = files && files->ReadFile(path.c_str(), &data, &length);
  std::unique_ptr<char[]> owned(data);
  std::string text;
  if (read && data) core::AssignString(data, &text);
  if (text.empty()) {
    SetStatusText("Failed to read script list");
    LOG(ERROR) << kAutomationLogPrefix << "Failed to read script list";
    return false;
  }
  switch (ParseScriptList(text, GetSettings().script_folder, scripts)) {
    case SCRIPT_LIST_UNTERMINATED_COMMENT:
      SetStatusText("Script list has unterminated multi-line comment");
      LOG(ERROR) << kAutomationLogPrefix << "Script list has unterminated multi-line comment";
      return false;
    case SCRIPT_LIST_NO_SCRIPTS:
      SetStatusText("No script files were specified");
      LOG(WARNING) << kAutomationLogPrefix << "No script files were specified";
      return false;
    default:
      return true;
  }
}

bool AutomationManager::QueueScripts(const std::vector<std::string>& paths) {
  CefRefPtr<file_io::FileIOManagerBase> files = client_->GetFileIOManager();
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  for (const std::string& path : paths) {
    if (!files || !files->FileExists(path.c_str())) {
      SetStatusText("Script file does not exist: " + path);
      LOG(ERROR) << kAutomationLogPrefix << "Script file does not exist: " << path;
      return false;
    }
  }
  for (const std::string& path : paths) {
    std::unique_ptr<AutomationScriptBase> script(CreateScript());
    if (!script || !script->Parse(path.c_str(), nullptr)) return false;
    queue_.push_back(std::move(script));
  }
  return true;
}

void AutomationManager::DeleteQueuedScripts() {
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  queue_.clear();
}

// ---- Playing ----

bool AutomationManager::Play() {
  {
    cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
    if (IsRecording()) {
      RefusePlayWhileRecording();
      return false;
    }
    if (IsPlaying() || queue_.empty()) {
      LOG(ERROR) << kAutomationLogPrefix << "AutomationManager was unable to play scripts.";
      return false;
    }
  }
  // Scripts left queued by a failure are played after the session that
  // queued them has closed: they get a session of their own, so their
  // failure screenshots have a folder.
  if (!OpenPlaybackSession()) return false;
  // Lets the web application settle after the request that asked to play.
  SleepMs(kPauseBeforePlayMs);
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  // Held until the state says playing: a recording cannot start between.
  cef_runtime::RecursiveMutexLock state(&state_mutex_);
  if (IsRecording()) {
    RefusePlayWhileRecording();
    return false;
  }
  if (!StartNextScript()) {
    LOG(ERROR) << kAutomationLogPrefix << "AutomationManager unable to play script.";
    return false;
  }
  SetState(AUTOMATION_MANAGER_PLAYING);
  return true;
}

bool AutomationManager::StartNextScript() {
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  if (shutting_down_ || running_ || queue_.empty()) return false;
  AutomationScriptBase* script = queue_.front().get();
  // Marked before its thread runs: from here on the script may report, and
  // even end, on its own thread (it waits for this lock to do so).
  running_ = script;
  if (!script->Start()) {
    running_ = nullptr;
    return false;
  }
  // The script's thread owns it now.
  queue_.front().release();
  queue_.erase(queue_.begin());
  return true;
}

void AutomationManager::Stop() {
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  if (!IsPlaying() || !running_) return;
  running_.load()->Stop();
  SetState(AUTOMATION_MANAGER_STOPPED);
}

// ---- Recording ----

void AutomationManager::RefusePlayWhileRecording() {
  SetStatusText("Cannot play scripts while recording");
  LOG(ERROR) << kAutomationLogPrefix << "Cannot play scripts while recording";
}

bool AutomationManager::StartRecording() {
  cef_runtime::MutexLock recording(&recorder_mutex_);
  {
    // Recording and playing share the state: a recording started during
    // a run would end with it, leaving the recorder running unstopped.
    cef_runtime::RecursiveMutexLock state(&state_mutex_);
    if (IsRecording()) return false;
    if (running_ != nullptr || !IsIdle()) {
      SetStatusText("Cannot record while scripts play");
      LOG(ERROR) << kAutomationLogPrefix << "Cannot record while scripts play";
      return false;
    }
    // Before the recorder starts, which is not done under the state lock
    // (see recorder_mutex_): a Play meanwhile sees the recording.
    SetState(AUTOMATION_MANAGER_RECORDING);
  }
  if (!recorder_) recorder_.reset(CreateRecorder());
  if (recorder_) recorder_->Start();
  CefRefPtr<CefBrowser> browser = client_ ? client_->GetMainBrowser() : nullptr;
  if (browser) browser->GetHost()->SetFocus(true);
  return true;
}

void AutomationManager::StopRecording() {
  cef_runtime::MutexLock recording(&recorder_mutex_);
  if (!IsRecording()) return;
  if (recorder_) recorder_->Stop();
  SetState(AUTOMATION_MANAGER_IDLE);
}

// ---- State ----

void AutomationManager::SetState(int state) {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  state_ = state;
  if (state != AUTOMATION_MANAGER_IDLE) return;
  ResetPlaybackSession();
  if (quit_when_done_) RequestAppClose();
}

bool AutomationManager::IsPlaying() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return state_ == AUTOMATION_MANAGER_PLAYING;
}

bool AutomationManager::IsIdle() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return state_ == AUTOMATION_MANAGER_IDLE;
}

bool AutomationManager::IsRecording() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return state_ == AUTOMATION_MANAGER_RECORDING;
}

bool AutomationManager::IsBusy() {
  // A script the shell's closing interrupted no longer holds the window.
  return !shutting_down_ && (running_ != nullptr || IsPlaying());
}

std::string AutomationManager::GetStatusText() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return status_text_;
}

void AutomationManager::SetStatusText(const std::string& text) {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  status_text_ = text;
}

// ---- Script reports ----

void AutomationManager::OnScriptStateChanged(int state, const char* detail,
                                             AutomationScriptBase* script) {
  std::string text;
  if (const char* state_text = StatusTextForState(state)) {
    text = state_text;
    if (detail && *detail) text += std::string(": ") + detail;
  }
  if (!IsFinalState(state)) {
    if (state == AUTOMATION_SCRIPT_RUNNING) {
      cef_runtime::RecursiveMutexLock lock(&state_mutex_);
      if (has_command_line_script_) command_line_script_succeeded_ = true;
    }
    if (!text.empty()) SetStatusText(text);
    return;
  }
  // Before any lock: the screenshot waits for the UI thread.
  if (state == AUTOMATION_SCRIPT_FAILED) SaveFailureScreenshot();
  // Everything from here happens under the scripts lock, which the
  // destructor needs before it can see the script gone: nothing of this
  // manager is touched after the lock is given back.
  // The text comes first, so that it cannot overwrite the first report of
  // the next script, which may start right away.
  cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
  SetStatusText(text);
  OnScriptEnded(state, script);
  ended_.SignalAll();
}

void AutomationManager::OnScriptEnded(int state, AutomationScriptBase* script) {
  if (state == AUTOMATION_SCRIPT_FAILED) {
    // Before the state can turn idle and close the shell, which reads it.
    cef_runtime::RecursiveMutexLock lock(&state_mutex_);
    if (has_command_line_script_) {
      command_line_script_succeeded_ = false;
      command_line_script_failed_ = true;
    }
  }
  if (script == running_) running_ = nullptr;

  const bool playing = IsPlaying();
  const bool go_on = state == AUTOMATION_SCRIPT_SUCCEEDED ||
                     (state == AUTOMATION_SCRIPT_FAILED && GetSettings().continue_on_failure);
  if (go_on) {
    if (playing && !StartNextScript()) SetState(AUTOMATION_MANAGER_IDLE);
    return;
  }
  // Stopped, or failed without going on: scripts queued during playback
  // stay for a later Play.
  if (!playing) DeleteQueuedScripts();
  SetState(AUTOMATION_MANAGER_IDLE);
}

void AutomationManager::SaveFailureScreenshot() {
  std::string path;
  {
    cef_runtime::RecursiveMutexLock scripts(&scripts_mutex_);
    // At shut-down the UI thread waits for this script and could never
    // take the picture.
    if (shutting_down_) return;
    cef_runtime::RecursiveMutexLock lock(&state_mutex_);
    path = settings_.output_folder + "/failure_screenshot_" +
           std::to_string(failure_screenshot_number_++) + ".png";
  }
  SaveScreenshot(path.c_str());
}

// ---- Command-line run ----

void AutomationManager::OnWebAppStatus(bool loaded) {
  if (!loaded) return;
  std::string path;
  {
    cef_runtime::RecursiveMutexLock lock(&state_mutex_);
    if (!has_command_line_script_ || command_line_script_.empty()) return;
    // Queued once: a later load of the web application does not play it
    // again.
    path.swap(command_line_script_);
  }
  bool queued = false;
  {
    cef_runtime::RecursiveMutexLock lock(&scripts_mutex_);
    queued = AddScripts(path.c_str()) && !queue_.empty();
  }
  if (!queued) {
    LOG(ERROR) << kAutomationLogPrefix
               << "Failed to add script from the command line. File=" << path;
    RequestAppClose();
    return;
  }
  {
    cef_runtime::RecursiveMutexLock lock(&state_mutex_);
    quit_when_done_ = true;
  }
  // A run that cannot start would otherwise keep the shell open forever.
  if (!Play()) RequestAppClose();
}

// ---- Seams ----

void AutomationManager::SleepMs(int ms) { core::SleepMs(ms); }

void AutomationManager::SaveScreenshot(const char* path) {
  LOG(INFO) << kAutomationLogPrefix << "Saving screenshot " << (path ? path : "");
  CefRefPtr<ScreenCapture> capture(new ScreenCapture());
  if (capture->Initialize()) {
    capture->TakeScreenshot(core::GetMainWindowHolder()->native_handle(), path);
  }
  capture->Shutdown();
}

AutomationScriptBase* AutomationManager::CreateScript() {
  return new AutomationScript(client_, this);
}

bool AutomationManager::RequestAppClose() { return client_ && client_->RequestClose(); }

ScriptRecorder* AutomationManager::CreateRecorder() { return new ScriptRecorder(client_); }

}  // namespace automation
}  // namespace lwv_shell
