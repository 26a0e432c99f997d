// The automation interface of dev mode, as the rest of the shell holds it:
// settings load and save, script queueing, play and stop, recording, state
// queries and the status text. AutomationManager is the one implementation;
// the developer request handler, the scripts and the main window's close
// check see only this interface, so their tests can drive a stand-in.
//
// Threads. Every operation may be called from any thread: the main thread
// (web-application status, the close check, shut-down), the workers of
// developer requests and the scripts' own threads.
//
// The settings are read and written under the manager's state lock, which
// also guards the state and the status text: a reload of the settings
// during playback never changes a text while a script reads it. Readers
// therefore always get a copy (GetSettings).

#ifndef SHELL_AUTOMATION_AUTOMATION_MANAGER_BASE_H_
#define SHELL_AUTOMATION_AUTOMATION_MANAGER_BASE_H_

#include <string>

#include "runtime/mutex.h"

namespace lwv_shell {
namespace automation {

class AutomationScriptBase;

// What the manager is doing.
enum AutomationManagerState {
  AUTOMATION_MANAGER_IDLE = 1,
  AUTOMATION_MANAGER_PLAYING = 2,
  AUTOMATION_MANAGER_STOPPED = 3,
  AUTOMATION_MANAGER_RECORDING = 4,
};

// The states a script reports to the manager, in the order they are passed:
// created, then parsing and its outcome; once started, running, one
// executing report per command, and one final state (stopped, succeeded or
// failed). A script that is never started ends at ready or parse failed.
enum AutomationScriptState {
  AUTOMATION_SCRIPT_CREATED = 1,
  AUTOMATION_SCRIPT_PARSING = 2,
  AUTOMATION_SCRIPT_PARSE_FAILED = 3,
  AUTOMATION_SCRIPT_READY = 4,
  AUTOMATION_SCRIPT_RUNNING = 5,
  AUTOMATION_SCRIPT_EXECUTING_COMMAND = 6,
  AUTOMATION_SCRIPT_STOPPED = 7,
  AUTOMATION_SCRIPT_SUCCEEDED = 8,
  AUTOMATION_SCRIPT_FAILED = 9,
};

// The automation folders and the playback choices, copied and assigned as a
// whole.
struct AutomationSettings {
  std::string script_folder;
  std::string input_folder;
  std::string known_good_folder;
  std::string output_root_folder;
  // The current playback session's folder; empty without a session. Never
  // stored in the preferences.
  std::string output_folder;
  // 0 slow, 1 normal, 2 fast: the pause between commands.
  int playback_speed = 1;
  bool continue_on_failure = true;
};

class AutomationManagerBase {
 public:
  AutomationManagerBase() = default;
  AutomationManagerBase(const AutomationManagerBase&) = delete;
  AutomationManagerBase& operator=(const AutomationManagerBase&) = delete;
  virtual ~AutomationManagerBase() = default;

  // A copy of the settings, taken under the state lock.
  AutomationSettings GetSettings() const;

  // Reads the settings from the preferences and creates the folders they
  // name; true.
  virtual bool LoadSettings() = 0;
  // Writes the settings (without the session folder) to the preferences.
  virtual void SaveSettings() = 0;

  // Parses and queues one script, or each script of a script list (a path
  // ending in ".list" in any letter case). False, with the status text
  // saying why, when a file is missing or does not parse.
  virtual bool AddScripts(const char* path) = 0;

  // The open session's start as "%m_%d_%Y" and "%H_%M_%S"; "" without one.
  virtual std::string GetSessionDate() = 0;
  virtual std::string GetSessionTime() = 0;

  // Starts the first queued script; false when already playing, with an
  // empty queue, while recording (the status text says so) or when the
  // script cannot start.
  virtual bool Play() = 0;
  // Asks the playing script to stop before its next command.
  virtual void Stop() = 0;
  // False when already recording, or while a script plays or has not yet
  // ended after a stop (the status text says so).
  virtual bool StartRecording() = 0;
  virtual void StopRecording() = 0;

  virtual bool IsPlaying() = 0;
  virtual bool IsIdle() = 0;
  virtual bool IsRecording() = 0;
  // The last status a script or AddScripts reported, as a copy.
  virtual std::string GetStatusText() = 0;

  // A script's report of its state, with a detail or null; on the thread
  // the script runs on (the thread that called AddScripts while it parses).
  // A final report (stopped, succeeded or failed) is the script's last use
  // of the manager: the script deletes itself right after it.
  virtual void OnScriptStateChanged(int state, const char* detail,
                                    AutomationScriptBase* script) = 0;

  // True while a script plays, and also while a started script that was
  // asked to stop has not yet made its final report: the main window must
  // not close under it.
  virtual bool IsBusy() = 0;

 protected:
  // For the implementation: replaces the settings under the state lock.
  void SetSettings(const AutomationSettings& settings);

  // The state lock: the settings here, and the implementation's state and
  // status text. Recursive, since the implementation calls its own locked
  // operations from within one another.
  mutable cef_runtime::RecursiveMutex state_mutex_;
  AutomationSettings settings_ ABSL_GUARDED_BY(state_mutex_);
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_AUTOMATION_MANAGER_BASE_H_
