// One automation script: parsed from its file (and the subscripts it runs)
// into a list of commands, then played on a detached thread of its own
// against the main browser.
//
// Life span. The automation manager creates the object (CreateScript),
// parses it on the caller's thread (Parse) and owns it while it waits in the
// queue; once Start has launched its thread the script belongs to that
// thread and deletes itself, with its commands, when Run returns. The
// manager must not touch it after it has reported its final state (7, 8 or
// 9), and deletes only scripts that never started (state 4 or below).
//
// Threads. Parse, RunSubscript and CreateDefaultVariables run on the
// parsing thread before the script's thread exists; Run on the script's
// thread; Stop, Interrupt and GetState on any thread (each takes its own lock for the
// one read or write). Every state change is stored under the state lock and
// then reported to the manager on the thread that made it.
//
// The sources are split by concern: automation_script.cc (construction,
// state, start, stop and the player) and automation_script_parser.cc (the
// script file, its statements and subscripts).

#ifndef SHELL_AUTOMATION_AUTOMATION_SCRIPT_H_
#define SHELL_AUTOMATION_AUTOMATION_SCRIPT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "runtime/mutex.h"
#include "shell/automation/playback_interrupt.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {

namespace cef_objects {
class SkarnCefClient;
}  // namespace cef_objects

namespace automation {

class AutomationManagerBase;
class ScriptCommandBase;
class VariableStore;

// The states a script reports (AutomationScriptState): 1 created,
// 2 parsing, 3 parse failed, 4 ready, 5 running, 6 executing a command,
// 7 stopped, 8 succeeded, 9 failed.

class AutomationScriptBase : public core::Thread {
 public:
  // Not joinable: the thread deletes the script after Run.
  AutomationScriptBase() : core::Thread(false) {}
  ~AutomationScriptBase() override = default;

  // Parses the file at `path` and appends its commands. With null
  // variables the script uses a store of its own with the built-in
  // variables; otherwise the caller's (a subscript's) store.
  virtual bool Parse(const char* path, VariableStore* variables) = 0;
  // Launches the thread of a ready (state 4) script.
  virtual bool Start() = 0;
  // Asks the script to stop before its next command.
  virtual void Stop() = 0;
  // Ends the run at once, for a shell that closes under it: the command
  // under way stops waiting, no further command runs and the page is not
  // waited for; the run ends as failed.
  virtual void Interrupt() = 0;
  virtual int GetState() = 0;

 protected:
  // The player.
  void Run() override = 0;
};

class AutomationScript : public AutomationScriptBase {
 public:
  // How long Run waits for the web application to load before it plays
  // anyway.
  static constexpr int kDefaultWebAppWaitLimitMs = 60000;
  // How deep subscripts may nest (the top-level script is depth 1).
  static constexpr int kMaxSubscriptDepth = 16;
  // How many commands one script may hold, its subscripts' included. A
  // hand-written script has one command a line and runs to some thousands
  // of them; 100,000 would play for hours. Without a bound, a few small
  // files whose lines each run another subscript multiply into billions.
  static constexpr size_t kMaxScriptCommands = 100000;
  // How many actions the commands of one script may hold, its subscripts'
  // included: some tens of MB, each action being a heap object. Every typed
  // character is three actions and every menu item two, so a script at
  // the command bound that types a few characters a line stays below it,
  // while lines that each type a long variable would build billions.
  static constexpr size_t kMaxScriptActions = 1000000;
  // The largest script file read: a script at the command bound, at some
  // 40 bytes a line. Every line is a string of its own while the file is
  // parsed, so a file of hundreds of MB of line breaks would take GBs.
  static constexpr int64_t kMaxScriptFileBytes = 4 << 20;
  // How many subscript runs one top-level parse may make. Each run reads
  // and parses its file again, so runs that add no command (variables,
  // comments) need a bound of their own; a script that runs a subscript
  // for each of its cases stays far below it.
  static constexpr int kMaxSubscriptRuns = 10000;
  // How many bytes of script files one top-level parse may read, every
  // subscript run reading its file again. The run and file bounds alone
  // allow 10,000 runs of a file at the size bound: some 40 GB, hours of
  // parsing, while the caller may be the UI thread. Sixteen files at the
  // size bound leave room for any script within the command bound.
  static constexpr int64_t kMaxParsedBytes = int64_t{64} << 20;

  // Keeps a counted reference to the client; the manager is not owned and
  // receives every state change.
  AutomationScript(CefRefPtr<cef_objects::SkarnCefClient> client, AutomationManagerBase* manager);
  ~AutomationScript() override;

  bool Parse(const char* path, VariableStore* variables) override;
  bool Start() override;
  void Stop() override;
  void Interrupt() override;
  int GetState() override;

  // The Run statement: parses the script `name` (relative to the
  // automation script folder) into this script's commands, with
  // `variables` as its store. Refuses a name that leaves the script folder,
  // a script that is already being parsed (compared on canonical paths),
  // nesting beyond kMaxSubscriptDepth and a run beyond kMaxSubscriptRuns.
  bool RunSubscript(const char* name, const char* current_path, VariableStore* variables);

  // A new store (the caller owns it) with the built-in variables from the
  // manager's settings and session.
  VariableStore* CreateDefaultVariables();

  // Reports the first failing line of a parse to the manager (once per
  // script) and logs every one.
  void ReportParseError(int line_number, const char* line_text, const char* path);

  // The top-level script's path.
  const std::string& GetScriptPath() const { return script_path_; }
  const std::vector<std::unique_ptr<ScriptCommandBase>>& commands() const { return commands_; }

  // Before Start: how long Run waits for the web application (0 or less:
  // not at all).
  void SetWebAppWaitLimitMs(int limit_ms) { web_app_wait_limit_ms_ = limit_ms; }

 protected:
  void Run() override;

 private:
  // How the commands of a run ended.
  enum PlayOutcome {
    PLAY_COMPLETED,
    // Every command ran, but a comparison failed.
    PLAY_COMPARISON_FAILED,
    PLAY_STOPPED,
    PLAY_FAILED,
    PLAY_INTERRUPTED,
  };

  // "Line <n> - "<text>" file=<path>": a failing line in state details.
  static std::string DescribeLine(int line_number, const std::string& text,
                                  const std::string& path);
  // Stores the state and reports it with `detail` (null for none).
  void SetState(int state, const char* detail);
  bool IsStopRequested();

  // Parser steps (automation_script_parser.cc).
  bool ReadScriptLines(const char* path, std::vector<std::string>* lines);
  bool ParseLine(const std::string& line, int line_number, const char* path,
                 VariableStore* variables);
  bool ParseVariableStatement(bool is_number, const std::string& arguments,
                              VariableStore* variables);
  bool ParseRunStatement(const std::string& arguments, const char* path, VariableStore* variables);
  // Player steps (automation_script.cc).
  void WaitForWebApp();
  // Runs the commands in order until a stop or a failure; every failing
  // line is added to *failure_text.
  PlayOutcome PlayCommands(std::string* failure_text);
  bool SendScriptMessage(const char* name);
  std::string StateDetailForCommand(const ScriptCommandBase& command);

  AutomationManagerBase* const manager_;
  CefRefPtr<cef_objects::SkarnCefClient> client_;

  cef_runtime::RecursiveMutex state_mutex_;
  int state_ ABSL_GUARDED_BY(state_mutex_) = 1;

  cef_runtime::RecursiveMutex stop_mutex_;
  bool stop_requested_ ABSL_GUARDED_BY(stop_mutex_) = false;
  PlaybackInterrupt interrupt_;

  // The rest is the script's own thread's (the parse runs on the caller's
  // thread before that thread exists).
  std::string script_path_;
  std::vector<std::unique_ptr<ScriptCommandBase>> commands_;
  // The files being parsed right now, outermost first.
  std::vector<std::string> parse_stack_;
  // The subscript runs of the current top-level parse.
  int subscript_runs_ = 0;
  // The bytes of script files the current top-level parse has read.
  int64_t parsed_bytes_ = 0;
  // The actions of commands_.
  size_t action_count_ = 0;
  bool parse_error_reported_ = false;
  int web_app_wait_limit_ms_ = kDefaultWebAppWaitLimitMs;
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_AUTOMATION_SCRIPT_H_
