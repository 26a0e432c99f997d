// The automation manager with the real browser client, real scripts and
// the layer's in-process engine acting as the page (it acknowledges the
// scripts' start and end messages, answers control lookups when the test
// says so, and acknowledges close requests): settings and folders,
// queueing, the states of a run in order, failures with their screenshots,
// stop from /api/devmode while a command waits, command-line runs and the
// exit status they leave, recording, and shut-down while a script runs.
//
// Seams replaced: the pause before playing (not waited), the failure
// screenshot (recorded: the in-process engine has no window to capture)
// and, where a test says so, the making of scripts.

#include "shell/automation/automation_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/automation/automation_script.h"
#include "shell/cef_objects/dev_mode_resource_handler.h"
#include "shell/cef_objects/dev_mode_url_api_impl.h"
#include "tests/shell/cef_objects/client_test_fixture.h"
#include "tests/support/api_request.h"

namespace lwv_shell {
namespace automation {
namespace {

namespace keys = preferences;

// Records what the manager reports and does at its seams.
class TestManager : public AutomationManager {
 public:
  using AutomationManager::AutomationManager;

  void OnScriptStateChanged(int state, const char* detail,
                            AutomationScriptBase* script) override {
    Record(&reports_, std::to_string(state) + (detail && *detail ? std::string(" ") + detail : ""));
    AutomationManager::OnScriptStateChanged(state, detail, script);
  }
  void SetState(int state) override {
    Record(&states_, std::to_string(state));
    AutomationManager::SetState(state);
  }
  void SleepMs(int ms) override { Record(&pauses_, std::to_string(ms)); }
  void SaveScreenshot(const char* path) override { Record(&screenshots_, path); }
  AutomationScriptBase* CreateScript() override {
    return make_script ? make_script(this) : AutomationManager::CreateScript();
  }

  std::vector<std::string> reports() { return Get(reports_); }
  std::vector<std::string> states() { return Get(states_); }
  std::vector<std::string> pauses() { return Get(pauses_); }
  std::vector<std::string> screenshots() { return Get(screenshots_); }

  // Set before use.
  std::function<AutomationScriptBase*(AutomationManagerBase*)> make_script;

 private:
  void Record(std::vector<std::string>* list, const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    list->push_back(entry);
  }
  std::vector<std::string> Get(const std::vector<std::string>& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }

  std::mutex mutex_;
  std::vector<std::string> reports_, states_, pauses_, screenshots_;
};

// A reply of the page to a synchronous message: the request id (the last
// argument) at `id_index`, after the given string and integer arguments.
lwv_test::PageApp::Answer Reply(const std::string& name) {
  return [name](CefRefPtr<CefProcessMessage> request) {
    CefRefPtr<CefListValue> args = request->GetArgumentList();
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(name);
    reply->GetArgumentList()->SetInt(0, args->GetInt(args->GetSize() - 1));
    return reply;
  };
}

class AutomationManagerTest : public lwv_test::ClientTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::SetUserDocumentsFolderOverride(documents_.path().c_str()));
    MakeDevClient();
    browser_ = Open(pages_.Url("/app/"));
    ASSERT_TRUE(browser_);
    page_->AnswerWith("preAutomationScriptExecute", Reply("preAutomationScriptExecuteCompleted"));
    page_->AnswerWith("postAutomationScriptExecute",
                      Reply("postAutomationScriptExecuteCompleted"));
    // The close handshake is only asked for; the browser stays.
    page_->AnswerWith("requestClose", [](CefRefPtr<CefProcessMessage>) {
      return CefProcessMessage::Create("acknowledgeCloseRequest");
    });
    SendFromPage(browser_, Message("webAppHasLoaded"));
    manager_ = NewManager();
  }

  void TearDown() override { DeleteManager(); }

  TestManager* NewManager() {
    auto* manager = new TestManager(client_);
    EXPECT_TRUE(manager->Initialize());
    return manager;
  }

  // Once nothing plays any more: a script still running would report to a
  // manager whose test half is gone.
  void DeleteManager() {
    if (!manager_) return;
    EXPECT_TRUE(runtime_.RunUntil([&] { return !manager_->IsBusy(); }));
    delete manager_;
    manager_ = nullptr;
  }

  std::string Documents(const std::string& relative) { return documents_.Join(relative); }
  std::string Script(const std::string& name) {
    return Documents("lwv_automation/scripts/" + name);
  }
  void WriteScript(const std::string& name, const std::string& text) {
    ASSERT_TRUE(lwv_test::WriteTextFile(Script(name), text));
  }

  bool WaitUntilIdle() {
    return runtime_.RunUntil([&] { return manager_->IsIdle() && !manager_->IsBusy(); });
  }

  // The reports after the first `from`.
  std::vector<std::string> ReportsFrom(size_t from) {
    std::vector<std::string> all = manager_->reports();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }

  lwv_test::FetchedResource DevModeRequest(const std::string& query) {
    return lwv_test::FetchWithUiLoop(
        &runtime_,
        new DevModeResourceHandler(
            new DevModeUrlApiImpl(client_.get(), browser_, preferences_, preview_, ""),
            client_->GetFileIOManager(), client_->GetPlatformUtils(),
            // The test owns the manager and waits for it to be idle.
            std::shared_ptr<automation::AutomationManagerBase>(
                manager_, [](automation::AutomationManagerBase*) {})),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/devmode", query)));
  }

  lwv_test::ScopedTempDir documents_;
  CefRefPtr<CefBrowser> browser_;
  TestManager* manager_ = nullptr;
};

TEST_F(AutomationManagerTest, SettingsAreLoadedWithTheirFoldersAndSaved) {
  // First start: the defaults below the documents folder, made on disk.
  AutomationSettings settings = manager_->GetSettings();
  EXPECT_EQ(Documents("lwv_automation/scripts"), settings.script_folder);
  EXPECT_EQ(Documents("lwv_automation/output"), settings.output_root_folder);
  EXPECT_EQ(Documents("lwv_automation/input"), settings.input_folder);
  EXPECT_EQ(Documents("lwv_automation/known_good"), settings.known_good_folder);
  EXPECT_EQ(1, settings.playback_speed);
  EXPECT_TRUE(settings.continue_on_failure);
  EXPECT_EQ("", settings.output_folder);
  for (const std::string* folder : {&settings.script_folder, &settings.output_root_folder,
                                    &settings.input_folder, &settings.known_good_folder}) {
    EXPECT_TRUE(file_services_->DirectoryExists(folder->c_str())) << *folder;
  }

  // Saved, then stored values win over the defaults, folders included.
  manager_->SaveSettings();
  const char* section = keys::kSettingsSection;
  std::string stored;
  EXPECT_TRUE(keys::GetStoredString(preferences_, section, keys::kAutomationScriptFolderKey,
                                    &stored));
  EXPECT_EQ(settings.script_folder, stored);
  preferences_->SetString(section, keys::kAutomationScriptFolderKey,
                          Documents("mine/scripts").c_str());
  preferences_->SetString(section, keys::kAutomationInputFolderKey, Documents("in").c_str());
  preferences_->SetInt(section, keys::kAutomationPlaybackSpeedKey, 2);
  preferences_->SetBool(section, keys::kAutomationContinueOnFailureKey, false);
  EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest("method=reload-automation-settings"), 200,
                                    "", ""));
  settings = manager_->GetSettings();
  EXPECT_EQ(Documents("mine/scripts"), settings.script_folder);
  EXPECT_EQ(Documents("in"), settings.input_folder);
  EXPECT_EQ(Documents("lwv_automation/output"), settings.output_root_folder);
  EXPECT_EQ(2, settings.playback_speed);
  EXPECT_FALSE(settings.continue_on_failure);
  EXPECT_TRUE(file_services_->DirectoryExists(Documents("mine/scripts").c_str()));

  // Another manager (the next start of the shell) reads what this one saved.
  manager_->SaveSettings();
  DeleteManager();
  manager_ = NewManager();
  settings = manager_->GetSettings();
  EXPECT_EQ(Documents("mine/scripts"), settings.script_folder);
  EXPECT_EQ(2, settings.playback_speed);
  EXPECT_FALSE(settings.continue_on_failure);
}

TEST_F(AutomationManagerTest, ARunReportsItsStatesInOrderWithinASession) {
  WriteScript("two.txt", "Sleep(0)\n// a pause\nSleep(0)\n");
  ASSERT_TRUE(manager_->AddScripts(Script("two.txt").c_str()));
  EXPECT_EQ((std::vector<std::string>{"2", "4"}), manager_->reports());
  EXPECT_EQ("Script(s) parsed and ready to play", manager_->GetStatusText());

  // The session: its folder is named after its start.
  const std::string date = manager_->GetSessionDate();
  const std::string time = manager_->GetSessionTime();
  ASSERT_EQ(10u, date.size());
  ASSERT_EQ(8u, time.size());
  const std::string session = Documents("lwv_automation/output/" + date + "/" + time);
  EXPECT_EQ(session, manager_->GetSettings().output_folder);
  EXPECT_TRUE(file_services_->DirectoryExists(session.c_str()));

  ASSERT_TRUE(manager_->Play());
  EXPECT_TRUE(manager_->IsPlaying());
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ((std::vector<std::string>{"5", "6 two.txt - line 1", "6 two.txt - line 3", "8"}),
            ReportsFrom(2));
  EXPECT_EQ((std::vector<std::string>{"2", "1"}), manager_->states());
  EXPECT_EQ((std::vector<std::string>{"1000"}), manager_->pauses());
  EXPECT_EQ("Script completed successfully", manager_->GetStatusText());
  EXPECT_EQ(1u, page_->Named("preAutomationScriptExecute").size());
  EXPECT_EQ(1u, page_->Named("postAutomationScriptExecute").size());
  // Idle closes the session.
  EXPECT_EQ("", manager_->GetSessionDate());
  EXPECT_EQ("", manager_->GetSettings().output_folder);
  // Nothing is left to play.
  EXPECT_FALSE(manager_->Play());
  EXPECT_TRUE(log_.Contains("AutomationManager was unable to play scripts."));
}

TEST_F(AutomationManagerTest, FailuresLeaveNumberedScreenshotsAndDecideWhatPlaysNext) {
  // A failing folder creation ends its script; a failing comparison lets
  // it go on but fails it too.
  WriteScript("broken.txt", "CreateDirectory(\"/proc/no/such\")\nSleep(0)\n");
  WriteScript("differs.txt", "CompareFiles(" + Documents("known.txt") + ", " +
                                 Documents("missing.txt") + ")\nSleep(0)\n");
  WriteScript("ok.txt", "Sleep(0)\n");
  WriteScript("suite.list", "broken.txt\ndiffers.txt\nok.txt\n");

  // Going on after failures: every script plays, screenshots 1 and 2 in
  // the one session folder.
  ASSERT_TRUE(manager_->AddScripts(Script("suite.list").c_str()));
  const std::string session = manager_->GetSettings().output_folder;
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ((std::vector<std::string>{session + "/failure_screenshot_1.png",
                                      session + "/failure_screenshot_2.png"}),
            manager_->screenshots());
  const std::vector<std::string> reports = ReportsFrom(6);
  EXPECT_EQ((std::vector<std::string>{
                "5", "6 broken.txt - line 1",
                "9 Line 1 - \"CreateDirectory(\"/proc/no/such\")\" file=" + Script("broken.txt"),
                "5", "6 differs.txt - line 1", "6 differs.txt - line 2",
                "9 Line 1 - \"CompareFiles(" + Documents("known.txt") + ", " +
                    Documents("missing.txt") + ")\" file=" + Script("differs.txt"),
                "5", "6 ok.txt - line 1", "8"}),
            reports);
  EXPECT_EQ("Script completed successfully", manager_->GetStatusText());

  // Without going on: the failure makes the manager idle, the rest stays
  // queued, and the next Play goes on with it in a new session.
  preferences_->SetBool(keys::kSettingsSection, keys::kAutomationContinueOnFailureKey, false);
  ASSERT_TRUE(manager_->LoadSettings());
  const size_t before = manager_->reports().size();
  ASSERT_TRUE(manager_->AddScripts(Script("suite.list").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(3u, manager_->screenshots().size());
  EXPECT_EQ(std::string("9"), ReportsFrom(before).back().substr(0, 1));
  EXPECT_TRUE(manager_->GetStatusText().rfind("Script failed: Line 1 - ", 0) == 0)
      << manager_->GetStatusText();

  const size_t after_failure = manager_->reports().size();
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitUntilIdle());
  // Its session is a new one: the first closed when the failure made the
  // manager idle.
  ASSERT_EQ(4u, manager_->screenshots().size());
  EXPECT_EQ(0u, manager_->screenshots()[3].rfind(Documents("lwv_automation/output/"), 0))
      << manager_->screenshots()[3];
  EXPECT_NE(std::string::npos, manager_->screenshots()[3].find("/failure_screenshot_1.png"));
  std::vector<std::string> rest = ReportsFrom(after_failure);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ("6 differs.txt - line 1", rest[1]);
  EXPECT_EQ(std::string("9"), rest.back().substr(0, 1));
  // The comparison failed without going on: ok.txt still waits.
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ("8", manager_->reports().back());
}

TEST_F(AutomationManagerTest, StopFromTheDeveloperRequestTakesEffectAfterTheWaitingCommand) {
  WriteScript("stop.txt", "MouseClickControl(left, save_button)\nSleep(0)\n");
  ASSERT_TRUE(manager_->AddScripts(Script("stop.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  // The click waits for the page to say where the control is.
  ASSERT_TRUE(runtime_.RunUntil([&] { return page_->Named("initiateControlLookup").size() == 1; }));
  EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest("method=get-automation-status"), 200,
                                    "text/json",
                                    R"({"status":"playing","statusText":"Playing script: stop.txt - line 1"})"));

  EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest("method=stop-automation"), 200, "", ""));
  EXPECT_FALSE(manager_->IsPlaying());
  EXPECT_FALSE(manager_->IsIdle());
  // Stopped but not ended: the window must not close under it.
  EXPECT_TRUE(manager_->IsBusy());
  EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest("method=get-automation-status"), 200,
                                    "text/json",
                                    R"({"status":"stopped","statusText":"Playing script: stop.txt - line 1"})"));

  const lwv_test::ReceivedMessage lookup = page_->Named("initiateControlLookup")[0];
  ASSERT_EQ(2u, lookup.args.size());
  CefRefPtr<CefProcessMessage> reply = Message("controlLookupCompleted", {"save_button"});
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  for (int i = 1; i <= 4; ++i) args->SetInt(i, 40);
  args->SetInt(5, std::stoi(lookup.args[1].substr(2)));
  SendFromPage(browser_, reply);

  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ((std::vector<std::string>{"5", "6 stop.txt - line 1", "7"}), ReportsFrom(2));
  EXPECT_EQ((std::vector<std::string>{"2", "3", "1"}), manager_->states());
  EXPECT_EQ("Script stopped", manager_->GetStatusText());
  EXPECT_EQ(1u, page_->Named("postAutomationScriptExecute").size());
}

TEST_F(AutomationManagerTest, QueueingRefusalsSayWhyAndClearWhatTheyMust) {
  WriteScript("a.txt", "Sleep(0)\n");
  WriteScript("bad.txt", "Sleep(0)\nNoSuchCommand(1)\n");
  WriteScript("suite.LIST", "/* the smoke tests */\na.txt\n// b.txt\n  a.txt  \n");
  WriteScript("gap.list", "a.txt\nnope.txt\n");
  WriteScript("open.list", "a.txt\n/* never closed\n");
  WriteScript("none.list", "// nothing\n\n");
  WriteScript("broken.list", "a.txt\nbad.txt\n");

  struct Case {
    const char* name;
    std::string path;
    bool queued;
    std::string status;
    bool session_kept;
  };
  const std::vector<Case> cases = {
      {"a list in capitals", Script("suite.LIST"), true, "Script(s) parsed and ready to play",
       true},
      {"a script outside the folder, as given", Documents("elsewhere.txt"), true,
       "Script(s) parsed and ready to play", true},
      {"a missing script of a list", Script("gap.list"), false,
       "Script file does not exist: " + Script("nope.txt"), false},
      {"a list that cannot be read", Script("gone.list"), false, "Failed to read script list",
       true},
      {"an unterminated comment", Script("open.list"), false,
       "Script list has unterminated multi-line comment", true},
      {"no script names", Script("none.list"), false, "No script files were specified", true},
      {"a script that does not parse", Script("broken.list"), false,
       "Failed to parse script: Line 2 - \"NoSuchCommand(1)\" file=" + Script("bad.txt"), false},
  };
  ASSERT_TRUE(lwv_test::WriteTextFile(Documents("elsewhere.txt"), "Sleep(0)\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script queued before, and the session it opened.
    ASSERT_TRUE(manager_->AddScripts(Script("a.txt").c_str()));
    const std::string session = manager_->GetSettings().output_folder;

    EXPECT_EQ(c.queued, manager_->AddScripts(c.path.c_str()));
    EXPECT_EQ(c.status, manager_->GetStatusText());
    EXPECT_EQ(c.session_kept ? session : "", manager_->GetSettings().output_folder);
    // A missing or unparsable script empties the queue; other refusals
    // keep it.
    EXPECT_EQ(c.session_kept, manager_->Play());
    if (c.session_kept) {
      ASSERT_TRUE(WaitUntilIdle());
    }
    // Anything still queued is played out.
    while (manager_->Play()) ASSERT_TRUE(WaitUntilIdle());
  }
  EXPECT_TRUE(log_.Contains("Automation: Script file does not exist: " + Script("nope.txt")));
  EXPECT_TRUE(log_.Contains("Automation: No script files were specified"));
}

TEST_F(AutomationManagerTest, CommandLineRunsDecideTheExitStatusAndAskToClose) {
  WriteScript("ok.txt", "Sleep(0)\n");
  WriteScript("differs.txt",
              "CompareFiles(" + Documents("k.txt") + ", " + Documents("none.txt") + ")\n");
  WriteScript("mixed.list", "differs.txt\nok.txt\n");

  // A script that parses but never starts.
  class UnstartableScript : public AutomationScript {
   public:
    using AutomationScript::AutomationScript;
    bool Start() override { return false; }
  };

  struct Case {
    const char* name;
    const char* script;
    bool unstartable;
    bool succeeded;
    const char* log_line;
  };
  const std::vector<Case> cases = {
      {"a script that succeeds", "ok.txt", false, true, nullptr},
      {"a missing script", "missing.txt", false, false,
       "Failed to add script from the command line. File="},
      {"a failure is not undone by a later success", "mixed.list", false, false, nullptr},
      {"a run that cannot start", "ok.txt", true, false,
       "AutomationManager unable to play script."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteManager();
    manager_ = NewManager();
    if (c.unstartable) {
      manager_->make_script = [this](AutomationManagerBase* manager) {
        return new UnstartableScript(client_, manager);
      };
    }
    manager_->SetCommandLineScript(c.script);
    EXPECT_TRUE(manager_->HasCommandLineScript());
    const size_t close_requests = page_->Named("requestClose").size();

    SendFromPage(browser_, Message("webAppHasLoaded"));
    ASSERT_TRUE(WaitUntilIdle());
    // The run is over: the shell is asked to close, and may then exit.
    ASSERT_TRUE(runtime_.RunUntil(
        [&] { return page_->Named("requestClose").size() == close_requests + 1; }));
    EXPECT_EQ(c.succeeded, manager_->CommandLineScriptSucceeded());
    if (c.log_line) {
      EXPECT_TRUE(log_.Contains(c.log_line)) << c.log_line;
    }

    // A later load of the web application does not play it again.
    const size_t reports = manager_->reports().size();
    SendFromPage(browser_, Message("webAppHasLoaded"));
    EXPECT_EQ(reports, manager_->reports().size());
  }
  EXPECT_TRUE(log_.Contains("Failed to add script from the command line. File=" +
                            Script("missing.txt")));

  // Nothing named: no command-line run, and nothing to report.
  DeleteManager();
  manager_ = NewManager();
  manager_->SetCommandLineScript("");
  EXPECT_FALSE(manager_->HasCommandLineScript());
  EXPECT_TRUE(log_.Contains("Automation: Empty or null script passed on the command line"));
}

TEST_F(AutomationManagerTest, RecordingStartsOnceAndStopsToIdle) {
  EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest("method=record-automation"), 200, "", ""));
  EXPECT_TRUE(manager_->IsRecording());
  EXPECT_FALSE(manager_->StartRecording());
  EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest("method=record-automation"), 204, "", ""));
  EXPECT_TRUE(
      lwv_test::IsApiAnswer(DevModeRequest("method=stop-record-automation"), 200, "", ""));
  EXPECT_TRUE(manager_->IsIdle());
  EXPECT_EQ((std::vector<std::string>{"4", "1"}), manager_->states());
  // Recording again reuses the recorder.
  EXPECT_TRUE(manager_->StartRecording());
  manager_->StopRecording();
}

// Plays until asked to stop or interrupted, then ends as stopped; `reported` is set just
// before its final report.
class ScriptUntilStopped : public AutomationScriptBase {
 public:
  ScriptUntilStopped(AutomationManagerBase* manager, std::atomic<bool>* reported)
      : manager_(manager), reported_(reported) {}

  bool Parse(const char*, VariableStore*) override {
    state_ = AUTOMATION_SCRIPT_READY;
    return true;
  }
  bool Start() override { return core::Thread::Start(); }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopped_.notify_all();
  }
  void Interrupt() override { Stop(); }
  int GetState() override { return state_; }

 protected:
  void Run() override {
    state_ = AUTOMATION_SCRIPT_RUNNING;
    manager_->OnScriptStateChanged(AUTOMATION_SCRIPT_RUNNING, nullptr, this);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stopped_.wait(lock, [this] { return stop_; });
    }
    state_ = AUTOMATION_SCRIPT_STOPPED;
    *reported_ = true;
    manager_->OnScriptStateChanged(AUTOMATION_SCRIPT_STOPPED, nullptr, this);
  }

 private:
  AutomationManagerBase* manager_;
  std::atomic<bool>* reported_;
  std::atomic<int> state_{AUTOMATION_SCRIPT_CREATED};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// Recording and playing share the manager's state: the second is refused,
// and the first still ends to idle, a recording with its recorder stopped.
TEST_F(AutomationManagerTest, RecordingAndPlayingRefuseEachOther) {
  WriteScript("long.txt", "Sleep(0)\n");
  const struct {
    const char* name;
    bool record_first;
    const char* second_request;
    const char* reason;
    std::vector<std::string> states;
  } cases[] = {
      {"record, then play", true, "method=play-automation&script=long.txt",
       "Cannot play scripts while recording", {"4", "1"}},
      {"play, then record", false, "method=record-automation", "Cannot record while scripts play",
       {"2", "3", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteManager();
    manager_ = NewManager();
    std::atomic<bool> reported(false);
    manager_->make_script = [&reported](AutomationManagerBase* manager) {
      return new ScriptUntilStopped(manager, &reported);
    };
    if (c.record_first) {
      ASSERT_TRUE(manager_->StartRecording());
    } else {
      ASSERT_TRUE(manager_->AddScripts(Script("long.txt").c_str()));
      ASSERT_TRUE(manager_->Play());
    }
    EXPECT_TRUE(lwv_test::IsApiAnswer(DevModeRequest(c.second_request), 500, "", ""));
    EXPECT_TRUE(log_.Contains(c.reason));
    if (c.record_first) {
      EXPECT_TRUE(manager_->IsRecording());
      manager_->StopRecording();
    } else {
      EXPECT_TRUE(manager_->IsPlaying());
      manager_->Stop();
    }
    EXPECT_TRUE(WaitUntilIdle());
    EXPECT_EQ(c.states, manager_->states());
  }
}

TEST_F(AutomationManagerTest, ShutDownInterruptsARunningScriptAndWaitsForItsEnd) {
  std::atomic<bool> reported(false);
  manager_->make_script = [&reported](AutomationManagerBase* manager) {
    return new ScriptUntilStopped(manager, &reported);
  };
  WriteScript("long.txt", "Sleep(0)\n");
  ASSERT_TRUE(manager_->AddScripts(Script("long.txt").c_str()));
  ASSERT_TRUE(manager_->AddScripts(Script("long.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(runtime_.RunUntil([&] { return manager_->reports().size() == 1; }));

  delete manager_;
  manager_ = nullptr;
  EXPECT_TRUE(reported);
}

// A close signal while a command-line script plays: the window may close at
// once, and the run, cut short, has not succeeded, whenever its script ends.
TEST_F(AutomationManagerTest, AnInterruptedCommandLineRunLetsTheWindowCloseAndFails) {
  std::atomic<bool> reported(false);
  manager_->make_script = [&reported](AutomationManagerBase* manager) {
    return new ScriptUntilStopped(manager, &reported);
  };
  WriteScript("long.txt", "Sleep(0)\n");
  manager_->SetCommandLineScript("long.txt");
  ASSERT_TRUE(manager_->AddScripts(Script("long.txt").c_str()));
  ASSERT_TRUE(manager_->Play());
  ASSERT_TRUE(runtime_.RunUntil([&] { return manager_->reports().size() == 1; }));
  EXPECT_TRUE(manager_->IsBusy());

  manager_->InterruptPlayback();
  EXPECT_FALSE(manager_->IsBusy());
  EXPECT_FALSE(manager_->CommandLineScriptSucceeded());
  // The script ends as stopped, which alone would not fail the run. Its
  // final report is recorded before the test goes on: the script's thread
  // must be done with the test's half of the manager before that half is
  // destroyed (the manager itself waits only for its own half).
  ASSERT_TRUE(runtime_.RunUntil([&] { return manager_->reports().size() == 2; }));
  EXPECT_FALSE(manager_->CommandLineScriptSucceeded());
  // Nothing plays any more.
  ASSERT_TRUE(manager_->AddScripts(Script("long.txt").c_str()));
  EXPECT_FALSE(manager_->Play());
}

}  // namespace
}  // namespace automation
}  // namespace lwv_shell
