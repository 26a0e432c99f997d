// Shared pieces of the automation script tests: a stand-in automation
// manager that records what scripts report, a client for parsing on real
// file services, and a readable text of a command's browser actions.

#ifndef TESTS_SHELL_AUTOMATION_AUTOMATION_TEST_SUPPORT_H_
#define TESTS_SHELL_AUTOMATION_AUTOMATION_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/automation/automation_manager_base.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/script_command_base.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/linux/file_io_manager.h"

namespace lwv_test {

// One report of a script: its state and detail ("" for none).
struct StateReport {
  int state;
  std::string detail;
};

// The manager interface as scripts see it: settings the test chooses, a
// session date and time, and every state report recorded in order. An
// optional hook runs on the reporting thread after each report is
// recorded.
class RecordingManager : public lwv_shell::automation::AutomationManagerBase {
 public:
  RecordingManager() {
    lwv_shell::automation::AutomationSettings settings;
    SetSettings(settings);
  }

  void UseSettings(const lwv_shell::automation::AutomationSettings& settings) {
    SetSettings(settings);
  }
  void SetSession(const std::string& date, const std::string& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    session_date_ = date;
    session_time_ = time;
  }
  void OnReport(std::function<void(int state)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = hook;
  }

  std::vector<StateReport> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<int> States() {
    std::vector<int> states;
    for (const StateReport& report : Reports()) states.push_back(report.state);
    return states;
  }
  // The detail of the last report of `state`, or "<none>".
  std::string LastDetail(int state) {
    std::string detail = "<none>";
    for (const StateReport& report : Reports()) {
      if (report.state == state) detail = report.detail;
    }
    return detail;
  }
  // Whether a final state (stopped, succeeded, failed) was reported.
  bool Finished() {
    for (int state : States()) {
      if (state >= lwv_shell::automation::AUTOMATION_SCRIPT_STOPPED) return true;
    }
    return false;
  }

  void OnScriptStateChanged(int state, const char* detail,
                            lwv_shell::automation::AutomationScriptBase*) override {
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back({state, detail ? detail : ""});
      hook = hook_;
    }
    if (hook) hook(state);
  }
  std::string GetSessionDate() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_date_;
  }
  std::string GetSessionTime() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_time_;
  }

  bool LoadSettings() override { return true; }
  void SaveSettings() override {}
  bool AddScripts(const char*) override { return false; }
  bool Play() override { return false; }
  void Stop() override {}
  bool StartRecording() override { return false; }
  void StopRecording() override {}
  bool IsPlaying() override { return false; }
  bool IsIdle() override { return true; }
  bool IsRecording() override { return false; }
  std::string GetStatusText() override { return ""; }
  bool IsBusy() override { return false; }

 private:
  std::mutex mutex_;
  std::vector<StateReport> reports_;
  std::string session_date_;
  std::string session_time_;
  std::function<void(int)> hook_;
};

// A dev-mode client on real file services, without a browser: enough for
// parsing and for the commands that only touch files and dialog presets.
inline CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> MakeOfflineClient() {
  return new lwv_shell::cef_objects::SkarnCefClient(
      nullptr, new lwv_shell::file_io::FileIOManager(), nullptr, nullptr, nullptr, 0,
      lwv_shell::APP_MODE_DEV);
}

// "left", "middle", "right" or the number.
inline std::string ButtonText(int button) {
  const char* name = lwv_shell::automation::GetMouseButtonName(static_cast<unsigned>(button));
  return name ? name : std::to_string(button);
}

// One action as text, for example "press left at 10,20 x1 m0",
// "release right at -2,-2 x1 m0", "press left on save 5,-1 x1 m0",
// "move at 3,4 relative m0", "wheel at 1,2 by 0,-120 m0",
// "down 'a' m2", "char key 14 m0", "sleep 500". A click without its
// move-first flag ends in " still".
inline std::string ActionText(const lwv_shell::automation::BrowserActionBase* action) {
  using namespace lwv_shell::automation;
  auto target = [](const ControlLookupAction* lookup) {
    if (lookup->control_id().empty()) {
      return "at " + std::to_string(lookup->x()) + "," + std::to_string(lookup->y());
    }
    return "on " + lookup->control_id() + " " + std::to_string(lookup->offset_x()) + "," +
           std::to_string(lookup->offset_y());
  };
  if (!action) return "null";
  if (auto* sleep = dynamic_cast<const SleepAction*>(action)) {
    return "sleep " + std::to_string(sleep->ms());
  }
  if (auto* click = dynamic_cast<const MouseClickAction*>(action)) {
    return std::string(click->type() == MouseClickAction::kPress ? "press " : "release ") +
           ButtonText(click->button()) + " " + target(click) + " x" +
           std::to_string(click->click_count()) + " m" + std::to_string(click->modifiers()) +
           (click->move_first() ? "" : " still");
  }
  if (auto* move = dynamic_cast<const MouseMoveAction*>(action)) {
    return "move " + target(move) + (move->relative() ? " relative" : "") + " m" +
           std::to_string(move->modifiers());
  }
  if (auto* wheel = dynamic_cast<const MouseWheelAction*>(action)) {
    return "wheel at " + std::to_string(wheel->event().x) + "," + std::to_string(wheel->event().y) +
           " by " + std::to_string(wheel->delta_x()) + "," + std::to_string(wheel->delta_y()) +
           " m" + std::to_string(wheel->event().modifiers);
  }
  if (auto* key = dynamic_cast<const KeyboardAction*>(action)) {
    static const char* const kTypes[] = {"down", "up", "char"};
    const std::string what = key->key_code() != LWV_KEY_NONE
                                 ? "key " + std::to_string(key->key_code())
                                 : std::string("'") + key->character() + "'";
    return std::string(key->type() >= 0 && key->type() <= 2 ? kTypes[key->type()] : "?") + " " +
           what + " m" + std::to_string(key->modifiers());
  }
  return "unknown";
}

// The command's actions as text, joined by " | ".
inline std::string ActionsText(const lwv_shell::automation::ScriptCommandBase& command) {
  std::string text;
  for (const auto& action : command.actions()) {
    if (!text.empty()) text += " | ";
    text += ActionText(action.get());
  }
  return text;
}

// One row of a command syntax table: the command (made fresh for the row),
// its argument text, and the actions it must make ("" for a text the
// command refuses).
struct CommandCase {
  std::function<lwv_shell::automation::ScriptCommandBase*()> make;
  const char* arguments;
  const char* actions;
};

// Parses each row's arguments with a new command and compares the actions;
// a refused text must leave the command without actions.
inline void ExpectCommandSyntax(const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(std::string("arguments: ") + c.arguments);
    std::unique_ptr<lwv_shell::automation::ScriptCommandBase> command(c.make());
    const bool parsed = command->ParseArguments(c.arguments);
    EXPECT_EQ(parsed, *c.actions != '\0');
    EXPECT_EQ(ActionsText(*command), c.actions);
  }
}

template <class Command>
lwv_shell::automation::ScriptCommandBase* Make() {
  return new Command();
}

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUTOMATION_AUTOMATION_TEST_SUPPORT_H_
