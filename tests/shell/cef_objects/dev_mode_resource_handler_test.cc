// /api/devmode driven through the layer's request pipeline as the
// developer toolbar calls it: every method with its status, MIME type and
// body, and what it asked of the navigation interface, the automation
// manager and the desktop; the refusals with their log lines; script names
// that try to leave the script folder.
//
// The navigation interface and the automation manager are stand-ins at
// their interfaces; the file services, the platform object (but for its
// desktop opener) and the script folder are real.

#include "shell/cef_objects/dev_mode_resource_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/logging.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::FetchedResource;

// Calls from the worker thread, read by the test once the answer is in.
class CallLog {
 public:
  // The handler calls in on its worker thread while the test reads on its own, so both sides take
  // the lock.
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  // Returns a copy, so the test can slice and compare it without holding the lock.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Records each navigation call. The fixed address it returns is the body the get-current-url case
// expects.
class StandInNavigation : public DevModeUrlApi {
 public:
  explicit StandInNavigation(CallLog* log) : log_(log) {}
  std::string GetCurrentUrl() override {
    log_->Add("GetCurrentUrl");
    return "https://app.example/editor?doc=1";
  }
  void GoBack() override { log_->Add("GoBack"); }
  void GoForward() override { log_->Add("GoForward"); }
  void Reload() override { log_->Add("Reload"); }
  void GoToUrl(const char* url) override { log_->Add(std::string("GoToUrl ") + url); }
  void OpenDevTools() override { log_->Add("OpenDevTools"); }

 private:
  CallLog* log_;
};

// Answers as configured and records what changes something.
class StandInManager : public automation::AutomationManagerBase {
 public:
  // The log is shared: a request may let the manager go after the test.
  explicit StandInManager(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // Writing "destroyed" into the shared log lets the last test see when the final holder lets the
  // manager go. The shared pointer keeps the log alive past the manager itself.
  ~StandInManager() override { log_->Add("destroyed"); }

  // Reads the settings, changes only the folder and writes them back, so the other settings keep
  // their values.
  void SetScriptFolder(const std::string& folder) {
    automation::AutomationSettings settings = GetSettings();
    settings.script_folder = folder;
    SetSettings(settings);
  }

  bool LoadSettings() override {
    log_->Add("LoadSettings");
    return load_result;
  }
  void SaveSettings() override {}
  bool AddScripts(const char* path) override {
    log_->Add(std::string("AddScripts ") + path);
    return add_result;
  }
  std::string GetSessionDate() override { return ""; }
  std::string GetSessionTime() override { return ""; }
  bool Play() override {
    log_->Add("Play");
    return play_result;
  }
  void Stop() override { log_->Add("Stop"); }
  bool StartRecording() override {
    log_->Add("StartRecording");
    return start_recording_result;
  }
  void StopRecording() override { log_->Add("StopRecording"); }
  // IsBusy and IsPlaying both follow `playing`, and IsIdle is false while either flag is set.
  // These flags make the play and record cases answer 204 in the table.
  bool IsPlaying() override { return playing; }
  bool IsIdle() override { return !playing && !recording; }
  bool IsRecording() override { return recording; }
  std::string GetStatusText() override { return status_text; }
  void OnScriptStateChanged(int, const char*, automation::AutomationScriptBase*) override {}
  bool IsBusy() override { return playing; }

  // Set before a request; read on its worker.
  bool load_result = true;
  bool add_result = true;
  bool play_result = true;
  bool start_recording_result = true;
  bool playing = false;
  bool recording = false;
  std::string status_text;

 private:
  std::shared_ptr<CallLog> log_;
};

// The real platform object, but the desktop's opener only records.
class OpenerRecordingPlatform : public core::PlatformUtils {
 public:
  // Only OpenWithDefaultApplication is overridden; everything else is the real platform object.
  explicit OpenerRecordingPlatform(CallLog* log) : log_(log) {}
  bool OpenWithDefaultApplication(const char* path) override {
    log_->Add(std::string("Open ") + path);
    return open_result;
  }
  bool open_result = true;

 private:
  CallLog* log_;
};

class DevModeResourceHandlerTest : public ::testing::Test {
 protected:
  // Both folders must exist before any request. open-log expects logs/browser.log under app data,
  // and play-automation looks names up in the scripts folder handed to the manager here.
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    core::SetAppDataFolderOverride(app_data_.path().c_str());
    ASSERT_TRUE(files_->CreateDirectory(app_data_.Join("logs").c_str()));
    ASSERT_TRUE(files_->CreateDirectory(scripts_.c_str()));
    manager_->SetScriptFolder(scripts_);
  }
  // Clears the app-data override set in SetUp, so it does not reach the next test.
  void TearDown() override { core::ClearFolderOverridesForTesting(); }

  // Builds a new handler for each request over the fixture's shared collaborators, so the call log
  // and manager flags carry across calls.
  FetchedResource Call(const std::string& query) {
    return lwv_test::FetchResource(
        new DevModeResourceHandler(new StandInNavigation(&calls_), files_, &platform_, manager_),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/devmode", query)));
  }

  void WriteFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(files_->WriteFile(path.c_str(), text.data(), text.size()));
  }

  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedLogCapture log_;
  lwv_test::ScopedTempDir app_data_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
  // Members are built in declaration order, so this runs after app_data_. Likewise calls_ and
  // manager_ below rely on call_log_ being built first.
  const std::string scripts_ = app_data_.Join("scripts");
  std::shared_ptr<CallLog> call_log_ = std::make_shared<CallLog>();
  CallLog& calls_ = *call_log_;
  std::shared_ptr<StandInManager> manager_ = std::make_shared<StandInManager>(call_log_);
  OpenerRecordingPlatform platform_{&calls_};
};

TEST_F(DevModeResourceHandlerTest, EveryMethodAnswersWithItsStatusAndBody) {
  WriteFile(scripts_ + "/smoke test.txt", "Sleep(1)\n");
  const std::string log_path = app_data_.Join("logs/browser.log");

  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string query;
    int status;
    std::string mime_type;
    std::string body;
    std::vector<std::string> calls;
  };
  // Already recording or playing answers 204 without calling the manager. A script missing from
  // the folder answers 404 before AddScripts. A collaborator that returns false gives 500 after
  // its call is logged. A status-text byte that is not UTF-8 comes back as the replacement
  // character's bytes.
  const std::vector<Case> cases = {
      {"go-back", nullptr, "method=go-back", 200, "", "", {"GoBack"}},
      {"go-forward", nullptr, "method=go-forward", 200, "", "", {"GoForward"}},
      {"refresh", nullptr, "method=refresh", 200, "", "", {"Reload"}},
      {"open-devtools", nullptr, "method=open-devtools", 200, "", "", {"OpenDevTools"}},
      {"get-current-url", nullptr, "method=get-current-url", 200, "text/plain",
       "https://app.example/editor?doc=1", {"GetCurrentUrl"}},
      {"go-to-url decodes the address", nullptr,
       "method=go-to-url&url=" + lwv_test::EncodeComponent("https://a.example/p?q=1&r=2"), 200,
       "", "", {"GoToUrl https://a.example/p?q=1&r=2"}},
      {"settings reloaded", nullptr, "method=reload-automation-settings", 200, "", "",
       {"LoadSettings"}},
      {"settings not reloaded", [&] { manager_->load_result = false; },
       "method=reload-automation-settings", 500, "", "", {"LoadSettings"}},
      {"open-log", nullptr, "method=open-log", 200, "", "", {"Open " + log_path}},
      {"open-log without an opener", [&] { platform_.open_result = false; }, "method=open-log",
       500, "", "", {"Open " + log_path}},
      {"stop-automation", nullptr, "method=stop-automation", 200, "", "", {"Stop"}},
      {"record-automation", nullptr, "method=record-automation", 200, "", "",
       {"StartRecording"}},
      {"record-automation refused", [&] { manager_->start_recording_result = false; },
       "method=record-automation", 500, "", "", {"StartRecording"}},
      {"record-automation while recording", [&] { manager_->recording = true; },
       "method=record-automation", 204, "", "", {}},
      {"stop-record-automation", nullptr, "method=stop-record-automation", 200, "", "",
       {"StopRecording"}},
      {"status before any script", nullptr, "method=get-automation-status", 200, "text/json",
       R"({"status":"stopped","statusText":""})", {}},
      // The status text's quotes are escaped once more before the JSON
      // encoder escapes the result: the toolbar expects it so.
      {"status while playing",
       [&] {
         // Playing makes the status "playing"; the quotes then gain one escape from the handler
         // and another from the JSON encoder.
         manager_->playing = true;
         manager_->status_text = "Script failed: Line 2 - \"Sleep(x)\" file=a.txt";
       },
       "method=get-automation-status", 200, "text/json",
       R"({"status":"playing","statusText":"Script failed: Line 2 - \\\"Sleep(x)\\\" file=a.txt"})",
       {}},
      {"status text that is not UTF-8",
       [&] { manager_->status_text = "Playing script: caf\xE9.txt - line 1"; },
       "method=get-automation-status", 200, "text/json",
       "{\"status\":\"stopped\",\"statusText\":\"Playing script: caf\xEF\xBF\xBD.txt - line 1\"}",
       {}},
      {"play-automation", nullptr,
       "method=play-automation&script=" + lwv_test::EncodeComponent("smoke test.txt"), 200, "",
       "", {"AddScripts " + scripts_ + "/smoke test.txt", "Play"}},
      {"play-automation while playing", [&] { manager_->playing = true; },
       "method=play-automation&script=smoke%20test.txt", 204, "", "", {}},
      {"play-automation of a missing script", nullptr,
       "method=play-automation&script=missing.txt", 404, "", "", {}},
      {"play-automation whose script does not parse", [&] { manager_->add_result = false; },
       "method=play-automation&script=smoke%20test.txt", 500, "", "",
       {"AddScripts " + scripts_ + "/smoke test.txt"}},
      {"play-automation that does not start", [&] { manager_->play_result = false; },
       "method=play-automation&script=smoke%20test.txt", 500, "", "",
       {"AddScripts " + scripts_ + "/smoke test.txt", "Play"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets every flag so a previous case's prepare step cannot leak into this one.
    manager_->load_result = manager_->add_result = manager_->play_result = true;
    manager_->start_recording_result = platform_.open_result = true;
    manager_->playing = manager_->recording = false;
    manager_->status_text.clear();
    if (c.prepare) c.prepare();
    // Counts the calls made so far, so only those made by this request are compared below.
    const size_t before = calls_.Get().size();

    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query), c.status, c.mime_type, c.body));
    const std::vector<std::string> all = calls_.Get();
    EXPECT_EQ(c.calls, std::vector<std::string>(all.begin() + before, all.end()));
  }
}

TEST_F(DevModeResourceHandlerTest, BadRequestsAreRefusedAtOnceWithTheirLogLine) {
  WriteFile(scripts_ + "/a.txt", "Sleep(1)\n");
  struct Case {
    const char* name;
    std::string query;
    std::string log_line;
  };
  // A script name is refused when it is absolute or climbs out with "..", even when the path would
  // land back inside the folder, as "../scripts/a.txt" does.
  const std::vector<Case> cases = {
      {"no query", "", "Dev mode request url malformed"},
      {"method without a value", "method=", "Dev mode request url malformed"},
      {"no method", "url=x", "Missing method in dev mode request"},
      {"letter case matters", "method=Go-back", "Invalid dev mode request method"},
      {"unknown method", "method=go-home", "Invalid dev mode request method"},
      {"go-to-url without url", "method=go-to-url",
       "url parameter is missing in DevModeResourceHandler go-to-url request"},
      {"play-automation without script", "method=play-automation",
       "script parameter is missing in DevModeResourceHandler play-automation request"},
      {"absolute script name", "method=play-automation&script=" + lwv_test::EncodeComponent(
                                   scripts_ + "/a.txt"),
       "names a script outside the script folder: " + scripts_ + "/a.txt"},
      {"climbing script name", "method=play-automation&script=..%2Fscripts%2Fa.txt",
       "names a script outside the script folder: ../scripts/a.txt"},
      {"climbing inside the name", "method=play-automation&script=sub%2F..%2F..%2Fa.txt",
       "names a script outside the script folder: sub/../../a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query), 400, "", ""));
    EXPECT_TRUE(log_.Contains(c.log_line)) << c.log_line;
  }
  EXPECT_TRUE(calls_.Get().empty());
}

// A link out of the folder, whether to a file or through a linked folder, answers 404 as if the
// script were missing rather than 400, and nothing is played.
TEST_F(DevModeResourceHandlerTest, ALinkOutOfTheScriptFolderIsNotPlayed) {
  const std::string outside = app_data_.Join("outside");
  ASSERT_TRUE(files_->CreateDirectory(outside.c_str()));
  WriteFile(outside + "/x.txt", "Sleep(1)\n");
  ASSERT_EQ(0, symlink((outside + "/x.txt").c_str(), (scripts_ + "/x.txt").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), (scripts_ + "/more").c_str()));

  // "more%2Fx.txt" reaches the outside file through the linked folder "more".
  for (const char* name : {"x.txt", "more%2Fx.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(std::string("method=play-automation&script=") + name),
                                      404, "", ""));
  }
  EXPECT_TRUE(calls_.Get().empty());

  // A link that stays inside the folder is a script like any other.
  WriteFile(scripts_ + "/real.txt", "Sleep(1)\n");
  ASSERT_EQ(0, symlink((scripts_ + "/real.txt").c_str(), (scripts_ + "/alias.txt").c_str()));
  // A 200 here means the linked script passed the lookup and went on to AddScripts and Play.
  EXPECT_TRUE(lwv_test::IsApiAnswer(Call("method=play-automation&script=alias.txt"), 200, "", ""));
}

// Each case drops one collaborator. The handler answers 500 before calling any of the others, so
// even go-back is not recorded.
TEST_F(DevModeResourceHandlerTest, MissingCollaboratorsAnswer500) {
  struct Case {
    const char* name;
    bool navigation, files, platform, manager;
  };
  const std::vector<Case> cases = {
      {"navigation", false, true, true, true},
      {"file services", true, false, true, true},
      {"platform", true, true, false, true},
      {"manager", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchedResource result = lwv_test::FetchResource(
        new DevModeResourceHandler(c.navigation ? new StandInNavigation(&calls_) : nullptr,
                                   c.files ? files_ : nullptr, c.platform ? &platform_ : nullptr,
                                   c.manager ? manager_ : nullptr),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/devmode", "method=go-back")));
    EXPECT_TRUE(lwv_test::IsApiAnswer(result, 500, "", ""));
  }
  EXPECT_TRUE(log_.Contains("Dev mode resource handler contains null properties"));
  EXPECT_TRUE(calls_.Get().empty());
}

// The shell lets the manager go at shut-down while a request may still be
// on its way (play waits before it starts): the request keeps it.
TEST_F(DevModeResourceHandlerTest, ARequestKeepsTheManagerItUsesAfterTheShellLetItGo) {
  WriteFile(scripts_ + "/late.txt", "Sleep(1)\n");
  // The handler takes its own share of the manager, so resetting the fixture's pointer below must
  // not destroy it.
  CefRefPtr<CefResourceHandler> handler = new DevModeResourceHandler(
      new StandInNavigation(&calls_), files_, &platform_, manager_);
  // Only the handler now holds the manager.
  manager_.reset();
  FetchedResource result = lwv_test::FetchResource(
      handler, lwv_test::MakeApiRequest(
                   lwv_test::ApiUrl("/api/devmode", "method=play-automation&script=late.txt")));
  EXPECT_TRUE(lwv_test::IsApiAnswer(result, 200, "", ""));
  std::vector<std::string> calls = calls_.Get();
  ASSERT_FALSE(calls.empty());
  // The request still played through the manager the fixture gave up.
  EXPECT_EQ("Play", calls.back());
  // Gone with the last request that held it.
  handler = nullptr;
  // RunUntil lets the runtime work until the manager's destructor has written "destroyed" as the
  // last call.
  EXPECT_TRUE(runtime_.RunUntil([&] { return calls_.Get().back() == "destroyed"; }));
}

}  // namespace
}  // namespace lwv_shell
