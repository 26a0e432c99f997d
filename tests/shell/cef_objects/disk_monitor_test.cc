// The disk monitor and /api/filemonitoring and /api/directorymonitoring,
// driven through the layer's request pipeline as the page calls them, on
// real folders, with a page in the in-process engine whose renderer side
// records the events that reach it: file and folder changes, pauses, what
// may not be watched, a large folder, and a monitor that goes
// away.

#include "shell/cef_objects/disk_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "shell/cef_objects/disk_monitoring_resource_handler.h"
#include "shell/core/json.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/file_facts.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_client.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace {

using lwv_test::EncodeComponent;

// Short, so that the tests do not wait long for a pass.
constexpr int kTestPollIntervalMs = 100;

// The page's renderer side: every process message from the browser, as
// "<name> <path> deleted:<0|1> modified:<0|1> writability:<0|1> <JSON>".
class EventRecordingApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (!CefCurrentlyOn(TID_RENDERER) || source != PID_BROWSER || !frame->IsMain()) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const std::string event = message->GetName().ToString() + " " + args->GetString(0).ToString() +
                              " deleted:" + std::to_string(args->GetBool(1)) +
                              " modified:" + std::to_string(args->GetBool(2)) +
                              " writability:" + std::to_string(args->GetBool(3)) + " " +
                              args->GetString(4).ToString();
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    return true;
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  IMPLEMENT_REFCOUNTING(EventRecordingApp);
};

// Counts the monitoring threads it is asked to start.
class CountingMonitor : public DiskMonitor {
 public:
  using DiskMonitor::DiskMonitor;
  std::atomic<int> thread_starts{0};

 protected:
  bool StartMonitoringThread() override {
    ++thread_starts;
    return DiskMonitor::StartMonitoringThread();
  }
};

// A network mount that stops answering: once hung, reading a file's times
// blocks until the test lets it go on.
class HangingFileServices : public file_io::FileIOManager {
 public:
  bool GetFileTimes(const char* path, uint64_t* creation_ms, uint64_t* modification_ms) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (hang_) {
        ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hang_; });
      }
    }
    return file_io::FileIOManager::GetFileTimes(path, creation_ms, modification_ms);
  }

  void Hang() {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_ = true;
  }
  void Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_ = false;
    changed_.notify_all();
  }
  // Whether a caller came to block within `limit_ms`.
  bool WaitForBlockedCaller(int limit_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                             [this] { return blocked_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hang_ = false;
  int blocked_ = 0;
};

std::string FileEvent(const std::string& path, bool deleted, bool modified, bool writability) {
  return "fileModified " + path + " deleted:" + (deleted ? "1" : "0") +
         " modified:" + (modified ? "1" : "0") + " writability:" + (writability ? "1" : "0") +
         " []";
}

std::string FolderEvent(const std::string& path, bool deleted,
                        const std::vector<std::string>& added) {
  return "directoryModified " + path + " deleted:" + (deleted ? "1" : "0") +
         " modified:" + (deleted ? "0" : "1") + " writability:0 " +
         core::JsonToString(core::json(added));
}

class DiskMonitorTest : public ::testing::Test {
 protected:
  DiskMonitorTest() : app_(new EventRecordingApp()), runtime_(app_.get()) {}

  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    client_->Serve("https://app.example/", "<p>app</p>");
    CefWindowInfo info;
    info.SetAsWindowless(0);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), "https://app.example/",
                                              CefBrowserSettings(), nullptr, nullptr));
    ASSERT_TRUE(runtime_.RunUntil([&] { return client_->Saw("OnLoadEnd main 200"); }));
    monitor_ = std::make_shared<CountingMonitor>(files_, client_->browser(), kTestPollIntervalMs);
  }

  void TearDown() override {
    monitor_.reset();
    client_->browser()->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(runtime_.RunUntil([&] { return client_->closed(); }));
  }

  std::string Path(const std::string& relative) const { return dir_.Join(relative); }

  // The page's request to /api/filemonitoring or /api/directorymonitoring;
  // the answer's status.
  int Call(bool directory, const std::string& query) {
    lwv_test::FetchedResource result = lwv_test::FetchResource(
        new DiskMonitoringResourceHandler(monitor_, directory),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl(
            directory ? "/api/directorymonitoring" : "/api/filemonitoring", query)));
    EXPECT_TRUE(lwv_test::IsApiAnswer(result, result.status, "", ""));
    return result.status;
  }
  int File(const std::string& method, const std::string& relative) {
    return Call(false, "method=" + method + "&path=" + EncodeComponent(Path(relative)));
  }
  int Folder(const std::string& method, const std::string& relative) {
    return Call(true, "method=" + method + "&path=" + EncodeComponent(Path(relative)));
  }

  size_t Count(const std::string& event) {
    const std::vector<std::string> events = app_->Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }
  // Runs the loop until the page has seen `event` once more than `before`.
  ::testing::AssertionResult Arrives(const std::string& event, size_t before = 0) {
    if (runtime_.RunUntil([&] { return Count(event) > before; })) {
      return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << event << " did not arrive; the page saw:";
    for (const std::string& seen : app_->Events()) failure << "\n  " << seen;
    return failure;
  }

  CefRefPtr<EventRecordingApp> app_;
  lwv_test::ScopedCefRuntime runtime_;
  CefRefPtr<lwv_test::RecordingClient> client_ = new lwv_test::RecordingClient();
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
  std::shared_ptr<CountingMonitor> monitor_;
};

TEST_F(DiskMonitorTest, FileChangesReachThePage) {
  const std::string file = Path("page.html");
  ASSERT_TRUE(lwv_test::WriteTextFile(file, "<p>"));
  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000000));
  EXPECT_EQ(200, File("start", "page.html"));
  EXPECT_EQ(204, File("START", "page.html"));

  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000010));
  EXPECT_TRUE(Arrives(FileEvent(file, false, true, false)));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(Arrives(FileEvent(file, false, false, true)));
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_TRUE(Arrives(FileEvent(file, true, false, false)));
  // A file found gone is no longer watched.
  EXPECT_EQ(204, File("stop", "page.html"));
  EXPECT_EQ(3u, app_->Events().size());
}

TEST_F(DiskMonitorTest, ChangesWhileAFileIsPausedAreNeverReported) {
  const std::string file = Path("style.css");
  ASSERT_TRUE(lwv_test::WriteTextFile(file, "a"));
  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000000));
  EXPECT_EQ(400, File("pause", "style.css"));
  EXPECT_EQ(200, File("start", "style.css"));
  EXPECT_EQ(200, File("Pause", "style.css"));
  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000010));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(200, File("resume", "style.css"));
  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000020));
  EXPECT_TRUE(Arrives(FileEvent(file, false, true, false)));
  EXPECT_EQ(std::vector<std::string>{FileEvent(file, false, true, false)}, app_->Events());

  EXPECT_EQ(200, File("stop", "style.css"));
  EXPECT_EQ(204, File("stop", "style.css"));
  EXPECT_EQ(400, File("resume", "style.css"));
}

TEST_F(DiskMonitorTest, FolderChangesReachThePage) {
  ASSERT_EQ(mkdir(Path("before").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("after").c_str(), 0755), 0);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("after/b.txt"), "b"));
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("after/a.txt"), "a"));
  // The watched folder is reached through a link, so that both new files
  // appear to the monitor at one instant when the link is swapped.
  ASSERT_EQ(symlink("before", Path("site").c_str()), 0);
  const std::string site = Path("site");
  EXPECT_EQ(200, Folder("start", "site"));
  EXPECT_EQ(204, Folder("start", "site"));

  ASSERT_EQ(symlink("after", Path("site.new").c_str()), 0);
  ASSERT_EQ(rename(Path("site.new").c_str(), site.c_str()), 0);
  EXPECT_TRUE(Arrives(FolderEvent(site, false, {site + "/a.txt", site + "/b.txt"})));

  ASSERT_EQ(unlink(Path("after/a.txt").c_str()), 0);
  EXPECT_TRUE(Arrives(FolderEvent(site, false, {})));

  // Names are JSON strings holding the name exactly: a backslash is an
  // ordinary byte of it, not a separator.
  const std::string odd = "..\\say \"hi\"\\tab\tnl\nx.txt";
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("after/" + odd), "x"));
  EXPECT_TRUE(Arrives(FolderEvent(site, false, {site + "/" + odd})));

  ASSERT_EQ(unlink(site.c_str()), 0);
  EXPECT_TRUE(Arrives(FolderEvent(site, true, {})));
  EXPECT_EQ(204, Folder("stop", "site"));
  EXPECT_EQ(4u, app_->Events().size());
}

TEST_F(DiskMonitorTest, WhatCannotBeWatchedAnswers400AndStartsNoThread) {
  lwv_test::ScopedLogCapture log;
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("file.txt"), "f"));
  EXPECT_EQ(400, File("start", "missing.txt"));
  EXPECT_EQ(400, File("start", "folder"));
  EXPECT_EQ(400, Folder("start", "missing"));
  EXPECT_TRUE(log.Contains("DiskMonitor: Directory " + Path("missing") + " does not exist."));
  EXPECT_EQ(400, Folder("start", "file.txt"));
  EXPECT_EQ(400, Folder("pause", "folder"));
  EXPECT_EQ(400, Folder("resume", "folder"));
  EXPECT_EQ(400, File("watch", "file.txt"));
  EXPECT_EQ(400, Call(false, ""));
  EXPECT_EQ(400, Call(true, ""));
  EXPECT_EQ(204, File("stop", "file.txt"));
  EXPECT_EQ(204, Folder("stop", "folder"));
  EXPECT_EQ(0, monitor_->thread_starts.load());

  // Without a monitor the request cannot be served.
  lwv_test::FetchedResource result = lwv_test::FetchResource(
      new DiskMonitoringResourceHandler(nullptr, false),
      lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/filemonitoring", "method=start&path=%2F")));
  EXPECT_EQ(500, result.status);
}

// A large folder is watched like a small one. How fast a listing is
// belongs to bench_directory_listing: a folder far below the listing's
// processor-time limit keeps this test about behaviour, on any machine.
TEST_F(DiskMonitorTest, ALargeFolderIsListedAndItsChangesReported) {
  constexpr int kFiles = 5000;
  lwv_test::ScopedLogCapture log;
  ASSERT_EQ(mkdir(Path("many").c_str(), 0755), 0);
  for (int i = 0; i < kFiles; ++i) {
    const int fd = open(Path("many/file_" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(200, Folder("start", "many"));
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("many/new.txt"), "n"));
  EXPECT_TRUE(Arrives(FolderEvent(Path("many"), false, {Path("many/new.txt")})));
  EXPECT_FALSE(log.Contains("timed out"));
}

TEST_F(DiskMonitorTest, TheMonitorStopsWithoutWaitingOutItsPause) {
  // A pause of an hour: a monitor that waited it out would hold the test
  // until the test runner gives up on it.
  auto monitor = std::make_shared<DiskMonitor>(files_, client_->browser(), 3600 * 1000);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("a.txt"), "a"));
  ASSERT_TRUE(monitor->StartMonitoringFile(Path("a.txt").c_str()));
  ASSERT_TRUE(monitor->StartMonitoringDirectory(dir_.path().c_str()));
  std::weak_ptr<DiskMonitor> watched = monitor;
  monitor.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(app_->Events().empty());
}

// The last owner lets go on the UI thread (a reload, the browser's
// close): that must not wait for a pass stuck on a mount that does not
// answer, and the pass, once it ends, must send nothing and free all it
// held.
TEST_F(DiskMonitorTest, LettingGoDoesNotWaitForAPassStuckOnTheDisk) {
  constexpr int kLimitMs = 10000;  // only an end for a run that hangs
  CefRefPtr<HangingFileServices> files = new HangingFileServices();
  const std::string file = Path("a.txt");
  ASSERT_TRUE(lwv_test::WriteTextFile(file, "a"));
  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000000));
  auto monitor = std::make_shared<DiskMonitor>(files, client_->browser(), kTestPollIntervalMs);
  ASSERT_TRUE(monitor->StartMonitoringFile(file.c_str()));
  files->Hang();
  ASSERT_TRUE(files->WaitForBlockedCaller(kLimitMs));
  // What the stuck pass will see when the mount answers: a change it
  // would report if it still sent events.
  ASSERT_TRUE(lwv_test::SetModificationTime(file, 1600000010));

  std::weak_ptr<DiskMonitor> watched = monitor;
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    monitor.reset();
    released = true;
  });
  const bool returned = runtime_.RunUntil([&] { return released.load(); }, kLimitMs);
  files->Answer();
  releaser.join();
  EXPECT_TRUE(returned) << "letting go of the monitor waited for the stuck pass";
  EXPECT_TRUE(watched.expired());

  // The pass ends, the thread goes, and with it the last reference to
  // the file services; any event it sent is delivered before a task
  // posted after that.
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return files->HasOneRef(); }, kLimitMs));
  lwv_test::RunOnThreadAndWait(TID_RENDERER, [] {});
  EXPECT_TRUE(app_->Events().empty());
}

TEST_F(DiskMonitorTest, WithoutAMainFrameNothingIsSent) {
  lwv_test::ScopedLogCapture log;
  auto monitor = std::make_shared<DiskMonitor>(files_, nullptr, kTestPollIntervalMs);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("a.txt"), "a"));
  ASSERT_TRUE(lwv_test::SetModificationTime(Path("a.txt"), 1600000000));
  ASSERT_TRUE(monitor->StartMonitoringFile(Path("a.txt").c_str()));
  ASSERT_TRUE(lwv_test::SetModificationTime(Path("a.txt"), 1600000010));
  EXPECT_TRUE(runtime_.RunUntil(
      [&] { return log.Contains("DiskMonitor: no main frame to send fileModified for "); }));
  EXPECT_TRUE(app_->Events().empty());
}

// No thread can be made once the process may not have more than one: a
// start must then fail and leave nothing watched, not answer success and
// never send an event. Thread limits bind only unprivileged users, so the
// work runs as one; it makes no browser, so it needs no runtime.
TEST(DiskMonitorThreadTest, AStartThatCannotMakeTheThreadWatchesNothing) {
  lwv_test::ScopedTempDir dir;
  const std::string file = dir.Join("a.txt");
  ASSERT_TRUE(lwv_test::WriteTextFile(file, "a"));
  ASSERT_TRUE(lwv_test::GiveToUnprivileged(dir.path().c_str()));
  ASSERT_TRUE(lwv_test::GiveToUnprivileged(file.c_str()));
  // The work may run in a child process, which reports on stderr.
  auto fail = [](const char* why) {
    fprintf(stderr, "%s\n", why);
    return false;
  };
  EXPECT_TRUE(lwv_test::RunUnprivileged([&] {
    DiskMonitor monitor(new file_io::FileIOManager(), nullptr, kTestPollIntervalMs);
    rlimit previous;
    if (getrlimit(RLIMIT_NPROC, &previous) != 0) return fail("getrlimit failed");
    rlimit one = previous;
    one.rlim_cur = 1;
    if (setrlimit(RLIMIT_NPROC, &one) != 0) return fail("setrlimit failed");
    const bool file_started = monitor.StartMonitoringFile(file.c_str());
    const bool folder_started = monitor.StartMonitoringDirectory(dir.path().c_str());
    setrlimit(RLIMIT_NPROC, &previous);
    if (file_started || folder_started) return fail("a start without a thread succeeded");
    if (monitor.IsFileMonitored(file.c_str()) || monitor.IsDirectoryMonitored(dir.path().c_str())) {
      return fail("a failed start left its watch behind");
    }
    // With threads allowed again, the same paths can be watched.
    if (!monitor.StartMonitoringFile(file.c_str()) ||
        !monitor.StartMonitoringDirectory(dir.path().c_str())) {
      return fail("no start once threads were allowed");
    }
    return true;
  }));
}

}  // namespace
}  // namespace lwv_shell
