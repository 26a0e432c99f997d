// The script player against the browser client, with the in-process
// engine acting as the web application: it answers (or leaves unanswered)
// the start and end messages, and receives the input.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/automation/automation_manager.h"
#include "shell/automation/automation_script.h"
#include "shell/core/preference_keys.h"
#include "tests/shell/automation/automation_input_fixture.h"
#include "tests/shell/automation/automation_test_support.h"
#include "tests/support/file_facts.h"
#include "tests/support/temp_dir.h"

namespace lwv_test {
namespace {

using lwv_shell::automation::AutomationScript;

constexpr int kReady = lwv_shell::automation::AUTOMATION_SCRIPT_READY;
constexpr int kParsing = lwv_shell::automation::AUTOMATION_SCRIPT_PARSING;
constexpr int kRunning = lwv_shell::automation::AUTOMATION_SCRIPT_RUNNING;
constexpr int kExecuting = lwv_shell::automation::AUTOMATION_SCRIPT_EXECUTING_COMMAND;
constexpr int kStopped = lwv_shell::automation::AUTOMATION_SCRIPT_STOPPED;
constexpr int kSucceeded = lwv_shell::automation::AUTOMATION_SCRIPT_SUCCEEDED;
constexpr int kFailed = lwv_shell::automation::AUTOMATION_SCRIPT_FAILED;

// Tells the test when the script's thread has deleted it.
class ObservedScript : public AutomationScript {
 public:
  // The flag is atomic because the destructor sets it while the test thread polls it inside
  // RunUntil; the fixture owns the flag and must outlive the script.
  ObservedScript(CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client,
                 lwv_shell::automation::AutomationManagerBase* manager, std::atomic<bool>* deleted)
      : AutomationScript(client, manager), deleted_(deleted) {}
  // Setting the flag here is the only signal Play waits for, so a script that never deletes itself
  // leaves RunUntil to run out its 40000 ms limit.
  ~ObservedScript() override { *deleted_ = true; }

 private:
  std::atomic<bool>* deleted_;
};

class ScriptPlayerTest : public AutomationInputTest {
 protected:
  // The base SetUp runs first so the engine, page and log exist before the settings are applied;
  // relative Run paths and the command details below are resolved against scripts_.
  void SetUp() override {
    AutomationInputTest::SetUp();
    lwv_shell::automation::AutomationSettings settings;
    settings.script_folder = scripts_.path();
    settings.playback_speed = 2;
    manager_.UseSettings(settings);
    OpenPage(0, false);
  }

  // The player waits for this notice before it sends its start message; tests that skip it
  // exercise that wait instead.
  void WebAppLoaded() { SendFromPage(browser_, Message("webAppHasLoaded")); }

  // The page answers the start and end messages of a script, or not.
  void AnswerScriptMessages(bool start, bool end) {
    // A name whose flag is false gets no handler, so the page never replies and the player's wait
    // for that reply runs out; the reply name is the request name plus "Completed", e.g.
    // "postAutomationScriptExecuteCompleted".
    for (const char* name : {"preAutomationScriptExecute", "postAutomationScriptExecute"}) {
      if (!(std::string(name) == "preAutomationScriptExecute" ? start : end)) continue;
      const std::string reply = std::string(name) + "Completed";
      // The reply text is captured by value because the handler is called long after this loop
      // iteration has ended.
      page_->AnswerWith(name, [reply](CefRefPtr<CefProcessMessage> request) {
        return Reply(reply, {}, request);
      });
    }
  }

  // Only the last directory level is created, e.g. "sub" for "sub/child.txt"; a mkdir failure on
  // an existing folder is ignored, and a deeper missing parent makes WriteTextFile fail and the
  // EXPECT report it.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = scripts_.Join(name);
    mkdir(DirName(path).c_str(), 0700);
    EXPECT_TRUE(WriteTextFile(path, text));
    return path;
  }
  // Everything before the last slash; with no slash rfind gives npos and substr returns the whole
  // path.
  static std::string DirName(const std::string& path) { return path.substr(0, path.rfind('/')); }

  // Parses `text` as main.txt, lets `prepare` see the script, starts it and
  // serves TID_UI until the script has deleted itself.
  void Play(const std::string& text,
            const std::function<void(AutomationScript*)>& prepare = nullptr) {
    const std::string path = Write("main.txt", text);
    // The unique_ptr frees the script if Parse fails the assertion; once Start succeeds the script
    // owns itself and its deletion is what sets deleted_.
    std::unique_ptr<ObservedScript> script(new ObservedScript(client_, &manager_, &deleted_));
    ASSERT_TRUE(script->Parse(path.c_str(), nullptr));
    if (prepare) prepare(script.get());
    // Set before Start so OnReport callbacks that fire during playback can reach the script to
    // Stop or Interrupt it.
    script_ = script.get();
    ASSERT_TRUE(script.release()->Start());
    // The 40000 ms limit is far below the hour-long Sleep and the minute-long lookup in the
    // interrupt cases, so those cases pass only if the interrupt really ends the command.
    EXPECT_TRUE(runtime_.RunUntil([&] { return deleted_.load(); }, 40000));
    script_ = nullptr;
  }

  // The names of the script messages the page received, in order.
  std::vector<std::string> ScriptMessages() {
    std::vector<std::string> names;
    for (const ReceivedMessage& message : page_->Messages()) {
      // The shared substring keeps both the pre and post messages in arrival order and drops any
      // other message the page saw.
      if (message.name.find("AutomationScriptExecute") != std::string::npos) {
        names.push_back(message.name);
      }
    }
    return names;
  }

  // States from the start on (parsing reports left out).
  std::vector<int> PlayStates() {
    // Each parsed file, main.txt and every Run subscript, reports parsing and ready, so dropping
    // those leaves only the playback sequence such as Running, Executing, Succeeded.
    std::vector<int> states;
    for (int state : manager_.States()) {
      if (state != kParsing && state != kReady) states.push_back(state);
    }
    return states;
  }

  std::vector<std::string> CommandDetails() {
    std::vector<std::string> details;
    for (const StateReport& report : manager_.Reports()) {
      if (report.state == kExecuting) details.push_back(report.detail);
    }
    return details;
  }

  std::string MainLine(int line, const std::string& text) {
    return "Line " + std::to_string(line) + " - \"" + text + "\" file=" + scripts_.Join("main.txt");
  }

  ScopedTempDir scripts_;
  // Folders the scripts create go here, so their effect can be checked on disk apart from the
  // scripts themselves.
  ScopedTempDir out_;
  // Keeps every state report across all cases of a test, which is why the loops below compare
  // against counts taken before each run.
  RecordingManager manager_;
  std::atomic<bool> deleted_{false};
  // The playing script, valid until its final report.
  AutomationScript* script_ = nullptr;
};

TEST_F(ScriptPlayerTest, PlaysEveryCommandBetweenTheStartAndEndMessages) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  Write("sub/child.txt", "CreateDirectory(" + out_.Join("child") + ")");
  Play("MouseClick(left, 10, 20)\n\nRun(sub/child.txt)\nCreateDirectory(" + out_.Join("made") +
       ")\n");

  EXPECT_EQ(PlayStates(),
            (std::vector<int>{kRunning, kExecuting, kExecuting, kExecuting, kSucceeded}));
  // Commands are named relative to the script folder.
  EXPECT_EQ(CommandDetails(),
            (std::vector<std::string>{"main.txt - line 1", "sub/child.txt - line 1",
                                      "main.txt - line 4"}));
  EXPECT_EQ(manager_.LastDetail(kSucceeded), "");
  EXPECT_TRUE(IsFolder(out_.Join("child")));
  EXPECT_TRUE(IsFolder(out_.Join("made")));
  EXPECT_EQ(ScriptMessages(), (std::vector<std::string>{"preAutomationScriptExecute",
                                                        "postAutomationScriptExecute"}));
  // The click reached the page at its point.
  int presses = 0;
  // The one MouseClick statement yields two records of the click kind, and each must carry the
  // point 10,20.
  for (const auto& input : Input()) {
    if (input.kind == cef_runtime::InProcessEngine::InputRecord::kMouseClick) {
      ++presses;
      EXPECT_EQ(input.mouse.x, 10);
      EXPECT_EQ(input.mouse.y, 20);
    }
  }
  EXPECT_EQ(presses, 2);
  // This wait message is logged even though the web app had already reported itself loaded.
  EXPECT_TRUE(log_.Contains("Automation: Automation script waiting for web app to load"));
  EXPECT_TRUE(log_.Contains("Automation: Running script"));
  EXPECT_TRUE(log_.Contains("Automation: Script " + scripts_.Join("main.txt") + " succeeded"));
}

TEST_F(ScriptPlayerTest, AScriptWithoutCommandsStillSendsBothMessages) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  // A comment-only script parses to zero commands, yet Running and Succeeded are both still
  // reported.
  Play("// nothing\n");
  EXPECT_EQ(PlayStates(), (std::vector<int>{kRunning, kSucceeded}));
  EXPECT_EQ(ScriptMessages().size(), 2u);
}

TEST_F(ScriptPlayerTest, AFailingCommandEndsTheScript) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  // A plain file named "file" makes CreateDirectory of file/sub fail, so the second command stops
  // the run and "after" is never made.
  ASSERT_TRUE(WriteTextFile(out_.Join("file"), "x"));
  const std::string failing = "CreateDirectory(" + out_.Join("file/sub") + ")";
  Play("CreateDirectory(" + out_.Join("first") + ")\n" + failing + "\nCreateDirectory(" +
       out_.Join("after") + ")");

  EXPECT_EQ(PlayStates(), (std::vector<int>{kRunning, kExecuting, kExecuting, kFailed}));
  // The failure detail names the failing statement, here the second line of main.txt.
  EXPECT_EQ(manager_.LastDetail(kFailed), MainLine(2, failing));
  EXPECT_TRUE(IsFolder(out_.Join("first")));
  EXPECT_FALSE(IsFolder(out_.Join("after")));
  // The end message goes out after a failure too.
  EXPECT_EQ(ScriptMessages().size(), 2u);
  EXPECT_TRUE(log_.Contains("Automation: Script " + scripts_.Join("main.txt") +
                            " failed to execute at line 2 - " + failing));
  EXPECT_TRUE(log_.Contains("Automation: Script " + scripts_.Join("main.txt") + " failed"));
}

TEST_F(ScriptPlayerTest, FailedComparisonsLetTheScriptGoOnButFailIt) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  ASSERT_TRUE(WriteTextFile(out_.Join("good.txt"), "good"));
  ASSERT_TRUE(WriteTextFile(out_.Join("bad.txt"), "bad"));
  const std::string compare =
      "CompareFiles(" + out_.Join("good.txt") + ", " + out_.Join("bad.txt") + ")";
  const std::string missing =
      "CompareFiles(" + out_.Join("good.txt") + ", " + out_.Join("missing.txt") + ")";
  // CompareFiles failures do not stop playback: both compare lines fail, the third command still
  // runs, and the final state is Failed.
  Play(compare + "\n" + missing + "\nCreateDirectory(" + out_.Join("after") + ")");

  EXPECT_EQ(PlayStates(),
            (std::vector<int>{kRunning, kExecuting, kExecuting, kExecuting, kFailed}));
  EXPECT_TRUE(IsFolder(out_.Join("after")));
  // Both lines, directly one after the other.
  EXPECT_EQ(manager_.LastDetail(kFailed), MainLine(1, compare) + MainLine(2, missing));
  int continuing = 0;
  for (const std::string& line : log_.Lines()) {
    if (line.find("Continuing script after CompareFiles failure") == std::string::npos) continue;
    ++continuing;
    // The continuing notice is logged without the "Automation: " prefix that the other player
    // messages carry.
    EXPECT_EQ(line.find("Automation: "), std::string::npos);
  }
  EXPECT_EQ(continuing, 2);
}

TEST_F(ScriptPlayerTest, StopTakesEffectBetweenCommands) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  const std::string three = "CreateDirectory(" + out_.Join("a") + ")\nCreateDirectory(" +
                            out_.Join("b") + ")\nCreateDirectory(" + out_.Join("c") + ")";
  // Each run reports parsing, ready, Running and a final state, four reports, plus one Executing
  // report per command started, so stopping during the first command gives 5 reports and one
  // folder.
  const struct {
    const char* name;
    int stop_at_command;  // 0: before the start
    int final_state;
    int commands_run;
  } cases[] = {
      {"before the first command", 0, kStopped, 0},
      {"while the first command runs", 1, kStopped, 1},
      // A stop during the last command comes too late.
      {"while the last command runs", 3, kSucceeded, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the folders left by the previous case makes the made count below reflect this case
    // only.
    for (const char* folder : {"a", "b", "c"}) rmdir(out_.Join(folder).c_str());
    // Play waits for this flag to turn true, so it must be cleared before each new script.
    deleted_ = false;
    int executing = 0;
    // The callback counts Executing reports and calls Stop when the count reaches stop_at_command;
    // with 0 it never matches and Stop is called from prepare before Start instead.
    manager_.OnReport([&](int state) {
      if (state == kExecuting && ++executing == c.stop_at_command) script_->Stop();
    });
    // manager_ still holds the earlier cases' reports, so only the growth is compared.
    const size_t before = manager_.Reports().size();
    Play(three, [&](AutomationScript* script) {
      if (c.stop_at_command == 0) script->Stop();
    });
    EXPECT_EQ(manager_.States().back(), c.final_state);
    EXPECT_EQ(manager_.Reports().size() - before, static_cast<size_t>(4 + c.commands_run));
    int made = 0;
    for (const char* folder : {"a", "b", "c"}) made += IsFolder(out_.Join(folder));
    EXPECT_EQ(made, c.commands_run);
    // Stopping still lets the end message go out to the page.
    EXPECT_EQ(ScriptMessages().back(), "postAutomationScriptExecute");
  }
  // The callback captures the loop's locals and script_, so it is cleared before they go out of
  // scope.
  manager_.OnReport(nullptr);
  const std::string script = "Automation: Script " + scripts_.Join("main.txt");
  // Two of the three cases stop; only the late stop during the last command lets the script
  // succeed.
  EXPECT_EQ(CountLog(script + " stopped"), 2);
  EXPECT_EQ(CountLog(script + " succeeded"), 1);
}

// The shell closing under a script: the command under way ends at once,
// whatever it waits for (the waits here are far beyond the test's
// deadline), nothing more is played and the page is not asked again.
TEST_F(ScriptPlayerTest, AnInterruptEndsTheRunAtOnceWithoutTheEndMessage) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  const std::string interrupted = "Script interrupted: the shell is closing.";
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"a long sleep", "Sleep(3600000)\nCreateDirectory(%s)"},
      // The page never answers the lookup (six attempts of 10 s each).
      {"a control lookup", "MouseClickControl(left, nowhere)\nCreateDirectory(%s)"},
      {"keys", "EnterText(\"typed while the shell closes\")\nCreateDirectory(%s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deleted_ = false;
    // The count is taken per case because the page's message list grows across cases; an
    // interrupted run must add only its start message.
    const size_t messages = ScriptMessages().size();
    manager_.OnReport([&](int state) {
      // The interrupt comes as soon as the first command starts, while it is still sleeping,
      // looking up or typing.
      if (state == kExecuting) script_->Interrupt();
    });
    std::string text = c.script;
    // The %s placeholder becomes the out_ folder that a run reaching its second command would
    // create.
    text.replace(text.find("%s"), 2, out_.Join("made"));
    Play(text);
    // ASSERT ends the loop here, since a script still alive would make the later cases share it.
    ASSERT_TRUE(deleted_) << "the script did not end";
    EXPECT_EQ(manager_.States().back(), kFailed);
    EXPECT_EQ(manager_.LastDetail(kFailed), interrupted);
    EXPECT_FALSE(IsFolder(out_.Join("made")));
    EXPECT_EQ(ScriptMessages().size(), messages + 1);
    EXPECT_EQ(ScriptMessages().back(), "preAutomationScriptExecute");
  }
  manager_.OnReport(nullptr);
  // Each of the three runs logs both the failure and the interrupt reason.
  EXPECT_EQ(CountLog("Automation: Script " + scripts_.Join("main.txt") + " failed"), 3);
  EXPECT_EQ(CountLog("Automation: Script interrupted: the shell is closing"), 3);
}

TEST_F(ScriptPlayerTest, AnInterruptBeforeTheStartEndsTheWaitForTheWebApp) {
  // The web application never loads (the player would wait 60 s).
  Play("CreateDirectory(" + out_.Join("made") + ")",
       [](AutomationScript* script) { script->Interrupt(); });
  // The interrupt is given before Start and without the load notice, so it must end the wait for
  // the web app; no start message is ever sent.
  ASSERT_TRUE(deleted_) << "the script did not end";
  EXPECT_EQ(manager_.States().back(), kFailed);
  EXPECT_FALSE(IsFolder(out_.Join("made")));
  EXPECT_TRUE(ScriptMessages().empty());
}

// The web application has 10000 ms to answer each message.
TEST_F(ScriptPlayerTest, AnUnansweredStartMessageFailsTheRunBeforeAnyCommand) {
  WebAppLoaded();
  AnswerScriptMessages(false, true);
  Play("CreateDirectory(" + out_.Join("never") + ")");
  // Without the start reply no Running report is made, so Failed is the only state left after
  // filtering.
  EXPECT_EQ(PlayStates(), (std::vector<int>{kFailed}));
  EXPECT_EQ(manager_.LastDetail(kFailed), "Pre-Execute response not received from web app.");
  EXPECT_FALSE(IsFolder(out_.Join("never")));
  EXPECT_EQ(ScriptMessages(), (std::vector<std::string>{"preAutomationScriptExecute"}));
  EXPECT_TRUE(
      log_.Contains("Automation: Pre-Script Execute response not received from the web app."));
  // This path logs the missing reply but not the usual script-failed line.
  EXPECT_FALSE(log_.Contains("Automation: Script " + scripts_.Join("main.txt") + " failed"));
}

TEST_F(ScriptPlayerTest, AnUnansweredEndMessageFailsAnOtherwiseGoodRun) {
  WebAppLoaded();
  AnswerScriptMessages(true, false);
  const std::string failing =
      "CompareFiles(" + out_.Join("k.txt") + ", " + out_.Join("t.txt") + ")";
  // Neither compared file exists, so the first line fails its comparison but playback goes on; the
  // unanswered end message then appends its own text to the same failure detail.
  Play(failing + "\nCreateDirectory(" + out_.Join("made") + ")");
  EXPECT_EQ(PlayStates(), (std::vector<int>{kRunning, kExecuting, kExecuting, kFailed}));
  EXPECT_TRUE(IsFolder(out_.Join("made")));
  EXPECT_EQ(manager_.LastDetail(kFailed),
            MainLine(1, failing) + "Post-Execute response not received from web app.");
  EXPECT_TRUE(
      log_.Contains("Automation: Post-Script Execute response not received from the web app."));
}

TEST_F(ScriptPlayerTest, PlaysAnywayWhenTheWebAppDoesNotLoadInTime) {
  AnswerScriptMessages(true, true);
  Play("CreateDirectory(" + out_.Join("made") + ")",
       [](AutomationScript* script) { script->SetWebAppWaitLimitMs(300); });
  EXPECT_EQ(manager_.States().back(), kSucceeded);
  EXPECT_TRUE(log_.Contains(
      "Automation: Script timed out waiting for web app to load.Proceeding with playback."));
}

// The automation manager as the player's manager: a failure saves its
// screenshot, and with the continue flag the next script of the list plays.
class TestManager : public lwv_shell::automation::AutomationManager {
 public:
  using AutomationManager::AutomationManager;
  void SaveScreenshot(const char* path) override {
    // The lock guards the list between SaveScreenshot and Screenshots, which the test reads while
    // the manager may still be running.
    std::lock_guard<std::mutex> lock(mutex_);
    screenshots_.push_back(path);
  }
  // Sleeps are skipped so the manager's waits cost the test no time.
  void SleepMs(int) override {}
  bool RequestAppClose() override { return true; }
  std::vector<std::string> Screenshots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screenshots_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> screenshots_;
};

TEST_F(ScriptPlayerTest, TheManagerTakesTheFailureScreenshotAndGoesOn) {
  WebAppLoaded();
  AnswerScriptMessages(true, true);
  // The manager reads its folders, speed and continue flag from these preferences rather than from
  // UseSettings.
  const char* section = lwv_shell::preferences::kSettingsSection;
  preferences_->SetString(section, lwv_shell::preferences::kAutomationScriptFolderKey,
                          scripts_.path().c_str());
  preferences_->SetString(section, lwv_shell::preferences::kAutomationOutputRootFolderKey,
                          out_.Join("output").c_str());
  preferences_->SetInt(section, lwv_shell::preferences::kAutomationPlaybackSpeedKey, 2);
  preferences_->SetBool(section, lwv_shell::preferences::kAutomationContinueOnFailureKey, true);
  ASSERT_TRUE(WriteTextFile(out_.Join("file"), "x"));
  // one.txt fails the way the failing-command test does; with the continue flag two.txt still
  // plays and creates its folder.
  Write("one.txt", "CreateDirectory(" + out_.Join("file/sub") + ")");
  Write("two.txt", "CreateDirectory(" + out_.Join("two") + ")");
  const std::string list = Write("all.list", "one.txt\ntwo.txt\n");

  std::unique_ptr<TestManager> manager(new TestManager(client_));
  ASSERT_TRUE(manager->Initialize());
  ASSERT_TRUE(manager->AddScripts(list.c_str()));
  ASSERT_TRUE(manager->Play());
  EXPECT_TRUE(runtime_.RunUntil([&] { return manager->IsIdle(); }, 40000));

  EXPECT_TRUE(IsFolder(out_.Join("two")));
  const std::vector<std::string> screenshots = manager->Screenshots();
  ASSERT_EQ(screenshots.size(), 1u);
  // rfind with position 0 is a starts-with test: the screenshot must lie directly inside the
  // output root.
  EXPECT_EQ(screenshots[0].rfind(out_.Join("output") + "/", 0), 0u) << screenshots[0];
  EXPECT_EQ(screenshots[0].substr(screenshots[0].rfind('/')), "/failure_screenshot_1.png");
  // The manager is destroyed while the fixture's client and runtime still exist.
  manager.reset();
}

}  // namespace
}  // namespace lwv_test
