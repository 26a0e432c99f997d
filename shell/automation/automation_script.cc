// Construction, state, start and stop of a script, and the player that runs
// on the script's own thread.

#include "shell/automation/automation_script.h"

#include <pthread.h>

#include <string>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "shell/automation/automation.h"
#include "shell/automation/automation_manager_base.h"
#include "shell/automation/misc_commands.h"
#include "shell/automation/script_command_base.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace automation {
namespace {

constexpr int kWebAppPollMs = 100;

// The detail of the final report of a run the shell's closing cut short.
constexpr char kInterruptedDetail[] = "Script interrupted: the shell is closing.";

// The pause after each successful command, by playback speed.
int PauseForPlaybackSpeed(int playback_speed) {
  switch (playback_speed) {
    case 0:
      return 1000;
    case 2:
      return 100;
    default:
      return 500;
  }
}

}  // namespace

std::string AutomationScript::DescribeLine(int line_number, const std::string& text,
                                           const std::string& path) {
  return "Line " + std::to_string(line_number) + " - \"" + text + "\" file=" + path;
}

AutomationScript::AutomationScript(CefRefPtr<cef_objects::SkarnCefClient> client,
                                   AutomationManagerBase* manager)
    : manager_(manager), client_(client) {}

AutomationScript::~AutomationScript() = default;

bool AutomationScript::Start() {
  if (GetState() != AUTOMATION_SCRIPT_READY) return false;
  if (client_) {
    CefRefPtr<CefBrowser> browser = client_->GetMainBrowser();
    if (browser) browser->GetHost()->SetFocus(true);
  }
  // The thread may finish and delete this object before Start returns.
  return core::Thread::Start();
}

void AutomationScript::Stop() {
  cef_runtime::RecursiveMutexLock lock(&stop_mutex_);
  stop_requested_ = true;
}

void AutomationScript::Interrupt() { interrupt_.Interrupt(); }

int AutomationScript::GetState() {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return state_;
}

bool AutomationScript::IsStopRequested() {
  cef_runtime::RecursiveMutexLock lock(&stop_mutex_);
  return stop_requested_;
}

void AutomationScript::SetState(int state, const char* detail) {
  {
    cef_runtime::RecursiveMutexLock lock(&state_mutex_);
    state_ = state;
  }
  if (manager_) manager_->OnScriptStateChanged(state, detail, this);
}

void AutomationScript::WaitForWebApp() {
  if (web_app_wait_limit_ms_ <= 0) return;
  LOG(INFO) << kAutomationLogPrefix << "Automation script waiting for web app to load";
  if (client_ && client_->IsWebAppLoaded()) return;
  for (int poll = 1;; ++poll) {
    if (!interrupt_.SleepMs(kWebAppPollMs)) return;
    if (client_ && client_->IsWebAppLoaded()) return;
    if (static_cast<int64_t>(kWebAppPollMs) * poll > web_app_wait_limit_ms_) break;
  }
  LOG(WARNING) << kAutomationLogPrefix
               << "Script timed out waiting for web app to load.Proceeding with playback.";
}

bool AutomationScript::SendScriptMessage(const char* name) {
  if (!client_) return false;
  cef_objects::SynchronousIPCMessage message(client_->CreateProcessMessage(name));
  interrupt_.Exchange(client_, &message);
  return !message.timed_out();
}

std::string AutomationScript::StateDetailForCommand(const ScriptCommandBase& command) {
  std::string relative = command.GetScriptPath();
  const std::string folder = manager_ ? manager_->GetSettings().script_folder : std::string();
  if (!folder.empty()) core::ReplaceAll(&relative, folder.c_str(), "");
  if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  return relative + " - line " + std::to_string(command.GetLineNumber());
}

AutomationScript::PlayOutcome AutomationScript::PlayCommands(std::string* failure_text) {
  const int pause_ms = PauseForPlaybackSpeed(manager_ ? manager_->GetSettings().playback_speed : 1);
  PlayOutcome outcome = PLAY_COMPLETED;
  for (const std::unique_ptr<ScriptCommandBase>& command : commands_) {
    if (interrupt_.interrupted()) return PLAY_INTERRUPTED;
    if (IsStopRequested()) return PLAY_STOPPED;
    SetState(AUTOMATION_SCRIPT_EXECUTING_COMMAND, StateDetailForCommand(*command).c_str());
    const bool succeeded = command->Run(client_);
    // A command cut short did not fail by itself.
    if (interrupt_.interrupted()) return PLAY_INTERRUPTED;
    if (succeeded) {
      interrupt_.SleepMs(pause_ms);
      continue;
    }
    *failure_text +=
        DescribeLine(command->GetLineNumber(), command->GetLineText(), command->GetScriptPath());
    LOG(ERROR) << kAutomationLogPrefix << "Script " << command->GetScriptPath()
               << " failed to execute at line " << command->GetLineNumber() << " - "
               << command->GetLineText();
    // A comparison's failure is a result, not a broken script: the rest
    // still runs so that every differing file is reported.
    if (!dynamic_cast<CompareFiles*>(command.get())) return PLAY_FAILED;
    LOG(INFO) << "Continuing script after CompareFiles failure";
    outcome = PLAY_COMPARISON_FAILED;
  }
  return outcome;
}

void AutomationScript::Run() {
  pthread_setname_np(pthread_self(), "lwv-automation");
  // The browser actions of the commands wait through the interrupt too.
  PlaybackInterrupt::Scope interruptible(&interrupt_);
  WaitForWebApp();
  LOG(INFO) << kAutomationLogPrefix << "Running script";

  if (!SendScriptMessage("preAutomationScriptExecute")) {
    LOG(ERROR) << kAutomationLogPrefix
               << "Pre-Script Execute response not received from the web app.";
    // The final report is the last use of the manager, and the shell may
    // shut down right after it: the client goes first.
    client_ = nullptr;
    SetState(AUTOMATION_SCRIPT_FAILED, "Pre-Execute response not received from web app.");
    return;
  }

  SetState(AUTOMATION_SCRIPT_RUNNING, nullptr);
  std::string failure_text;
  const PlayOutcome played = PlayCommands(&failure_text);
  if (played == PLAY_INTERRUPTED) {
    // The shell is closing: the page the end message would go to is gone
    // or going, and the shell waits for this thread.
    LOG(WARNING) << kAutomationLogPrefix << "Script interrupted: the shell is closing";
    client_ = nullptr;
    SetState(AUTOMATION_SCRIPT_FAILED, kInterruptedDetail);
    LOG(INFO) << kAutomationLogPrefix << "Script " << script_path_ << " failed";
    return;
  }

  const bool end_answered = SendScriptMessage("postAutomationScriptExecute");
  if (!end_answered) {
    failure_text += "Post-Execute response not received from web app.";
    LOG(ERROR) << kAutomationLogPrefix
               << "Post-Script Execute response not received from the web app.";
  }

  client_ = nullptr;
  const char* outcome;
  if (end_answered && played == PLAY_COMPLETED) {
    SetState(AUTOMATION_SCRIPT_SUCCEEDED, nullptr);
    outcome = " succeeded";
  } else if (played == PLAY_STOPPED) {
    SetState(AUTOMATION_SCRIPT_STOPPED, nullptr);
    outcome = " stopped";
  } else {
    SetState(AUTOMATION_SCRIPT_FAILED, failure_text.c_str());
    outcome = " failed";
  }
  LOG(INFO) << kAutomationLogPrefix << "Script " << script_path_ << outcome;
}

}  // namespace automation
}  // namespace lwv_shell
