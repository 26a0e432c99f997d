// The automation manager of dev mode: keeps the automation settings and
// folders, opens playback sessions (an output folder named after the date
// and time), queues parsed scripts and plays them one after another, keeps
// the playing and recording state and a status text for the developer
// request path, saves a screenshot of the main window when a script fails,
// and plays a script named on the command line once the web application
// has loaded (its outcome decides the process's exit code).
//
// Life span. The entry point creates the one manager in dev mode, calls
// Initialize and SetCommandLineScript, hands it to the browser client and,
// after the message loop, calls SaveSettings, reads the command-line
// outcome and deletes it. The destructor interrupts a script that still
// runs and waits for its final report, so no script thread ever reports to
// a deleted manager; a command-line run the shell leaves before its end has
// not succeeded.
//
// Ownership of scripts. The manager owns the scripts it has queued but not
// started, and deletes only those. Starting a script hands it to its own
// thread, which deletes it after its final report; the manager marks it as
// started before its thread runs and never touches it after that report.
//
// Threads: see AutomationManagerBase. Locks, in the order they nest: the
// recording lock, the scripts lock (the queue and the running script) and
// the state lock (the state, status text, settings and session). Entering
// idle after a command-line run asks for the close handshake while the
// state lock is held; a failure screenshot, which waits for the UI thread,
// is taken without any lock.
//
// The operations from FormatTime on are what tests replace: the clock
// format, the pause before playing, the failure screenshot, the making of
// scripts and recorders, and the close request to the web application.

#ifndef SHELL_AUTOMATION_AUTOMATION_MANAGER_H_
#define SHELL_AUTOMATION_AUTOMATION_MANAGER_H_

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "runtime/mutex.h"
#include "shell/automation/automation_manager_base.h"
#include "shell/cef_objects/web_app_status_listener.h"

namespace lwv_shell {

namespace cef_objects {
class SkarnCefClient;
}  // namespace cef_objects

namespace automation {

class ScriptRecorder;

class AutomationManager : public AutomationManagerBase,
                          public cef_objects::WebAppStatusListener {
 public:
  // Registers with the client for the web application's status. The client
  // may be null (every operation that needs it then fails).
  explicit AutomationManager(CefRefPtr<cef_objects::SkarnCefClient> client);
  ~AutomationManager() override;

  // ---- The entry point's operations (main thread) ----

  // Loads the settings; true.
  bool Initialize();
  // The script (or script list) named on the command line, relative to the
  // script folder; played once the web application has loaded.
  void SetCommandLineScript(const char* name);
  bool HasCommandLineScript();
  // True when a command-line script started, none of the command-line run's
  // scripts failed, and none is still running or was interrupted.
  bool CommandLineScriptSucceeded();
  // The shell closes (a close signal, or its shut-down): a playing script is
  // interrupted at once and ends as failed, a command-line run with it; no
  // further script starts, and the window's close check no longer waits
  // for the script, whose end the destructor awaits. Any thread.
  void InterruptPlayback();

  // ---- AutomationManagerBase ----

  bool LoadSettings() override;
  void SaveSettings() override;
  bool AddScripts(const char* path) override;
  std::string GetSessionDate() override;
  std::string GetSessionTime() override;
  bool Play() override;
  void Stop() override;
  bool StartRecording() override;
  void StopRecording() override;
  bool IsPlaying() override;
  bool IsIdle() override;
  bool IsRecording() override;
  std::string GetStatusText() override;
  void OnScriptStateChanged(int state, const char* detail,
                            AutomationScriptBase* script) override;
  bool IsBusy() override;

  // ---- WebAppStatusListener ----

  // On the first load of the web application, queues and plays the
  // command-line script; a run that cannot start asks the shell to close.
  void OnWebAppStatus(bool loaded) override;

  // ---- Seams ----

  // "%m_%d_%Y_%H_%M_%S", "%m_%d_%Y" or "%H_%M_%S" as the flags ask; "" with
  // neither flag or when the text does not fit 50 bytes.
  virtual std::string FormatTime(bool date, bool time, const struct tm& when);
  // Takes the state lock. Entering idle closes the playback session and,
  // after a command-line run, asks the web application to let the shell
  // close.
  virtual void SetState(int state);
  virtual void SleepMs(int ms);
  // A screenshot of the main window as a PNG file at `path`; the outcome is
  // only logged.
  virtual void SaveScreenshot(const char* path);
  // A new script of this manager; the caller owns it until it starts.
  virtual AutomationScriptBase* CreateScript();
  // The close handshake with the web application; its result.
  virtual bool RequestAppClose();
  // A new recorder; the manager owns it.
  virtual ScriptRecorder* CreateRecorder();

 private:
  // True when the folder exists or could be made (parents included).
  bool CreateAutomationFolder(const char* path);
  // Opens a session: its start time and folder. False when one is open or
  // its folder cannot be made.
  bool InitializePlaybackSession();
  void ResetPlaybackSession();
  // The open session, or a new one; false (logged) when none can be had.
  bool OpenPlaybackSession();

  // AddScripts' steps.
  bool ReadScriptList(const std::string& path, std::vector<std::string>* scripts);
  bool QueueScripts(const std::vector<std::string>& paths);
  void SetStatusText(const std::string& text);
  // Play's refusal while recording: the status text and the log say why.
  void RefusePlayWhileRecording();

  // Under the scripts lock: deletes every queued script (none of them has
  // started).
  void DeleteQueuedScripts();
  // Under the scripts lock: starts the first queued script, which leaves
  // the queue and becomes the running script. False when there is none, a
  // script is running already, or it does not start.
  bool StartNextScript();
  // The final report of the running script: it is forgotten, and the queue
  // and state move on as the outcome says.
  void OnScriptEnded(int state, AutomationScriptBase* script);
  void SaveFailureScreenshot();

  CefRefPtr<cef_objects::SkarnCefClient> client_;

  // Guards queue_ and running_; ended_ is signalled when
  // running_ becomes null.
  cef_runtime::RecursiveMutex scripts_mutex_;
  cef_runtime::RecursiveCondVar ended_;
  // Parsed scripts in play order, none started; owned.
  std::vector<std::unique_ptr<AutomationScriptBase>> queue_ ABSL_GUARDED_BY(scripts_mutex_);
  // The started script that has not made its final report; owned by its
  // thread. Written under the scripts lock; IsBusy reads it without, so the
  // close check never waits for a parse.
  std::atomic<AutomationScriptBase*> running_{nullptr};
  // Set once the shell closes (InterruptPlayback): no further script
  // starts. Written under the scripts lock; IsBusy reads it without.
  std::atomic<bool> shutting_down_{false};

  // Under the base's state lock.
  int state_ ABSL_GUARDED_BY(state_mutex_) = AUTOMATION_MANAGER_IDLE;
  std::string status_text_ ABSL_GUARDED_BY(state_mutex_);
  std::string command_line_script_ ABSL_GUARDED_BY(state_mutex_);
  bool has_command_line_script_ ABSL_GUARDED_BY(state_mutex_) = false;
  bool command_line_script_succeeded_ ABSL_GUARDED_BY(state_mutex_) = false;
  // A failure of any script of the command-line run; it is never cleared,
  // so a later success cannot hide it.
  bool command_line_script_failed_ ABSL_GUARDED_BY(state_mutex_) = false;
  bool quit_when_done_ ABSL_GUARDED_BY(state_mutex_) = false;
  struct tm session_start_ ABSL_GUARDED_BY(state_mutex_) = {};
  bool session_open_ ABSL_GUARDED_BY(state_mutex_) = false;
  int failure_screenshot_number_ ABSL_GUARDED_BY(state_mutex_) = 1;

  // Serialises recording's start and stop, and guards recorder_. Not the
  // state lock: the recorder's monitor may wait for the UI thread, which
  // asks for the state in the window's close check. Taken before the state
  // lock.
  cef_runtime::Mutex recorder_mutex_;
  // Made on the first recording.
  std::unique_ptr<ScriptRecorder> recorder_ ABSL_GUARDED_BY(recorder_mutex_);
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_AUTOMATION_MANAGER_H_
