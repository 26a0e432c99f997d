// The browser client under test, with the browser layer's in-process engine
// acting as the page: real file services, platform object and preferences
// on temporary folders, a renderer side that records (and may answer) the
// messages the client sends, and the process log captured.

#ifndef TESTS_SHELL_CEF_OBJECTS_CLIENT_TEST_FIXTURE_H_
#define TESTS_SHELL_CEF_OBJECTS_CLIENT_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/in_process_engine.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_keys.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lwv_test {

// A process message as the renderer side received it: its name and its
// arguments as text ("s:text", "b:true", "i:7").
struct ReceivedMessage {
  std::string name;
  std::vector<std::string> args;
};

// The renderer side of the page: records every message of the browser
// process; a message with an answer rule is answered at once from the
// renderer thread with the rule's message.
class PageApp : public CefApp, public CefRenderProcessHandler {
 public:
  typedef std::function<CefRefPtr<CefProcessMessage>(CefRefPtr<CefProcessMessage>)> Answer;

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                CefProcessId /*source_process*/,
                                CefRefPtr<CefProcessMessage> message) override {
    ReceivedMessage received;
    received.name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    for (size_t i = 0; i < args->GetSize(); ++i) received.args.push_back(ValueText(args, i));
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(received);
      auto found = answers_.find(received.name);
      if (found != answers_.end()) answer = found->second;
    }
    if (answer) {
      CefRefPtr<CefProcessMessage> reply = answer(message);
      if (reply) frame->SendProcessMessage(PID_BROWSER, reply);
    }
    return true;
  }

  void AnswerWith(const std::string& name, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[name] = answer;
  }

  std::vector<ReceivedMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  // The messages called `name`, in order.
  std::vector<ReceivedMessage> Named(const std::string& name) {
    std::vector<ReceivedMessage> result;
    for (const ReceivedMessage& message : Messages()) {
      if (message.name == name) result.push_back(message);
    }
    return result;
  }

  static std::string ValueText(CefRefPtr<CefListValue> args, size_t i) {
    switch (args->GetType(i)) {
      case VTYPE_STRING:
        return "s:" + args->GetString(i).ToString();
      case VTYPE_BOOL:
        return args->GetBool(i) ? "b:true" : "b:false";
      case VTYPE_INT:
        return "i:" + std::to_string(args->GetInt(i));
      default:
        return "?";
    }
  }

 private:
  std::mutex mutex_;
  std::vector<ReceivedMessage> messages_;
  std::map<std::string, Answer> answers_;
  IMPLEMENT_REFCOUNTING(PageApp);
};

// The client with the message loop's quit recorded instead of done: the
// test's own loop keeps running.
// The client with the message loop's quit recorded instead of done (the
// test's own loop keeps running), and every browser it saw created.
class TestClient : public lwv_shell::cef_objects::SkarnCefClient {
 public:
  using SkarnCefClient::SkarnCefClient;
  void QuitMessageLoop() override { quits++; }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    SkarnCefClient::OnAfterCreated(browser);
    std::lock_guard<std::mutex> lock(mutex_);
    created_.push_back(browser);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override {
    SkarnCefClient::OnLoadEnd(browser, frame, httpStatusCode);
    if (!frame->IsMain()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    load_ends_.push_back(std::to_string(browser->GetIdentifier()) + " " +
                         frame->GetURL().ToString());
  }
  std::vector<CefRefPtr<CefBrowser>> Created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  // Lets go of the browsers, which hold the client in turn.
  void ForgetBrowsers() {
    std::lock_guard<std::mutex> lock(mutex_);
    created_.clear();
  }
  // "<browser id> <address>" of every main-frame load the client has seen
  // end, in order.
  std::vector<std::string> LoadEnds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return load_ends_;
  }
  std::atomic<int> quits{0};

 private:
  std::mutex mutex_;
  std::vector<CefRefPtr<CefBrowser>> created_;
  std::vector<std::string> load_ends_;
};

// Records the addresses it is asked to open; opens nothing.
class RecordingPreviewManager : public lwv_shell::PreviewManagerBase {
 public:
  RecordingPreviewManager() : PreviewManagerBase(lwv_shell::BrowserTable()) {}
  std::string GetAvailableBrowsers() override { return ""; }
  lwv_shell::OpenUrlResult OpenUrlInBrowser(const char* url, const char* browser_id) override {
    Record(std::string(browser_id) + " " + url);
    return lwv_shell::OPEN_URL_OPENED;
  }
  lwv_shell::OpenUrlResult OpenUrl(const char* url, const char* preferred_browser) override {
    Record(std::string("default/") + preferred_browser + " " + url);
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    return open_url_result_;
  }
  lwv_shell::OpenUrlResult OpenUrlInDefaultBrowser(const char* url) override {
    Record(std::string("default ") + url);
    return lwv_shell::OPEN_URL_OPENED;
  }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

  // Later OpenUrl calls record their address, then wait until Release and
  // give `result`, as `xdg-open` on a desktop where it runs the browser
  // itself.
  void Hold(lwv_shell::OpenUrlResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
    open_url_result_ = result;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    released_.notify_all();
  }

 private:
  void Record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(entry);
  }
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  lwv_shell::OpenUrlResult open_url_result_ = lwv_shell::OPEN_URL_OPENED;
  std::vector<std::string> opened_;
};

class ClientTest : public testing::Test {
 protected:
  ClientTest()
      : static_content_("LWV_STATIC_CONTENT_URL", UnusedLocalUrl().c_str()),
        page_(new PageApp()),
        runtime_(page_.get()),
        file_services_(new lwv_shell::file_io::FileIOManager()) {
    lwv_shell::core::SetAppDataFolderOverride(app_data_.path().c_str());
    for (const char* path : {"/app/", "/app/other.html", "/p/index.html", "/a/b/index.html"}) {
      pages_.Handle(path, [](const TestHttpServer::Request&) {
        return TestHttpServer::Reply{200, "text/html", "<p>page</p>", {}};
      });
    }
    EXPECT_TRUE(pages_.Start());
  }

  ~ClientTest() override { ReleaseClient(); }

  static std::string UnusedLocalUrl() {
    return "http://127.0.0.1:" + std::to_string(FindUnusedLocalPort());
  }

  // A client of `mode` on fresh services; `prepare` may store preferences
  // first. The preferences store and the preview launcher stay reachable
  // through preferences() and preview().
  CefRefPtr<TestClient> MakeClient(
      lwv_shell::AppMode mode,
      const std::function<void(lwv_shell::preferences::PreferenceManager*)>& prepare = nullptr) {
    // A fresh folder each time: an earlier store may still save into its
    // own.
    std::string folder = app_data_.Join("preferences" + std::to_string(++stores_));
    mkdir(folder.c_str(), 0700);
    auto* preferences =
        new lwv_shell::preferences::PreferenceManager(file_services_.get(), folder.c_str());
    if (prepare) prepare(preferences);
    preferences_ = preferences;
    ReleaseClient();
    preview_ = new RecordingPreviewManager();
    client_ = new TestClient(nullptr, file_services_, preview_, new lwv_shell::core::PlatformUtils(),
                             preferences, 9222, mode);
    return client_;
  }

  // A dev-mode client whose start address is the pages server's `path`:
  // no configuration download.
  CefRefPtr<TestClient> MakeDevClient(const std::string& path = "/app/") {
    const std::string url = pages_.Url(path);
    return MakeClient(lwv_shell::APP_MODE_DEV,
                      [&](lwv_shell::preferences::PreferenceManager* preferences) {
                        preferences->SetString(lwv_shell::preferences::kSettingsSection,
                                               lwv_shell::preferences::kUrlKey, url.c_str());
                      });
  }

  // Creates the client's browser at `url` and waits until it is the main
  // browser and its first load has ended.
  CefRefPtr<CefBrowser> Open(const std::string& url) {
    CefRefPtr<CefBrowser> browser = OpenAnother(url);
    EXPECT_EQ(browser, client_->GetMainBrowser());
    return browser;
  }

  // Another browser of the client at `url` (a DevTools browser, say), once
  // its first load has ended.
  CefRefPtr<CefBrowser> OpenAnother(const std::string& url) {
    CefRefPtr<CefBrowser> browser = CreateBrowser(url);
    if (browser) {
      EXPECT_TRUE(WaitForLoadEnd(browser, "", 0));
    }
    return browser;
  }

  // A new browser of the client at `url`, as soon as the client knows it
  // (its load may still run, or be cancelled by the navigation policy).
  CefRefPtr<CefBrowser> CreateBrowser(const std::string& url) {
    const size_t before = client_->Created().size();
    CefWindowInfo info;
    info.SetAsWindowless(0);
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), url, CefBrowserSettings(),
                                              nullptr, nullptr));
    EXPECT_TRUE(runtime_.RunUntil([&] { return client_->Created().size() > before; }));
    if (client_->Created().size() <= before) return nullptr;
    return client_->Created().back();
  }

  // A sub-frame `name` of the main frame at `url`, once its document has
  // committed.
  int64_t AttachFrame(CefRefPtr<CefBrowser> browser, const std::string& name,
                      const std::string& url) {
    const int64_t id = Engine()->AttachFrame(
        browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(), name, url);
    EXPECT_TRUE(runtime_.RunUntil([&] {
      CefRefPtr<CefFrame> frame = browser->GetFrame(CefString(name));
      return frame && !frame->GetURL().empty();
    }));
    return id;
  }

  // Waits until the client has seen a load of the browser's main frame end
  // (at `url` unless that is empty) after the first `after` of LoadEnds().
  bool WaitForLoadEnd(CefRefPtr<CefBrowser> browser, const std::string& url, size_t after) {
    const std::string id = std::to_string(browser->GetIdentifier()) + " ";
    return runtime_.RunUntil([&] {
      std::vector<std::string> ends = client_->LoadEnds();
      for (size_t i = after; i < ends.size(); ++i) {
        if (url.empty() ? ends[i].compare(0, id.size(), id) == 0 : ends[i] == id + url) {
          return true;
        }
      }
      return false;
    });
  }

  // Navigates the main frame as the page would and waits for the load.
  void Navigate(CefRefPtr<CefBrowser> browser, const std::string& url) {
    const size_t before = client_->LoadEnds().size();
    Engine()->Navigate(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(), url,
                       true);
    EXPECT_TRUE(WaitForLoadEnd(browser, url, before));
  }

  // Sends a message from `frame` (the main frame when null) as the page's
  // bridge would, and waits until the client has dispatched it.
  void SendFromPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message,
                    CefRefPtr<CefFrame> frame = nullptr) {
    if (!frame) frame = browser->GetMainFrame();
    // A marker sent after it arrives after it.
    std::atomic<bool> done(false);
    frame->SendProcessMessage(PID_BROWSER, message);
    CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                            [](std::atomic<bool>* flag) { *flag = true; }, &done)));
    EXPECT_TRUE(runtime_.RunUntil([&] { return done.load(); }));
  }

  static CefRefPtr<CefProcessMessage> Message(const std::string& name,
                                              const std::vector<std::string>& strings = {}) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    for (size_t i = 0; i < strings.size(); ++i) {
      message->GetArgumentList()->SetString(i, strings[i]);
    }
    return message;
  }

  void ReleaseClient() {
    if (!client_) return;
    Close();
    client_->ForgetBrowsers();
    client_ = nullptr;
  }

  // Closes the main browser and waits for its end.
  void Close() {
    CefRefPtr<CefBrowser> browser = client_->GetMainBrowser();
    if (!browser) return;
    browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(runtime_.RunUntil([&] { return client_->GetMainBrowser() == nullptr; }));
  }

  static cef_runtime::InProcessEngine* Engine() { return cef_runtime::InProcessEngine::Current(); }

  // Log lines holding `text`.
  int CountLog(const std::string& text) {
    int count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  // Clears the folder overrides once the runtime below has ended: until its
  // threads are joined, a download that fails as the test ends still reads
  // them (for the log's path in its message).
  struct FolderOverridesClearer {
    ~FolderOverridesClearer() { lwv_shell::core::ClearFolderOverridesForTesting(); }
  };

  ScopedLogCapture log_;
  FolderOverridesClearer folder_overrides_;
  ScopedTempDir app_data_;
  ScopedEnv static_content_;
  CefRefPtr<PageApp> page_;
  ScopedCefRuntime runtime_;
  CefRefPtr<lwv_shell::file_io::FileIOManagerBase> file_services_;
  // Serves the pages the tests show: "/app/", "/app/other.html",
  // "/p/index.html", "/a/b/index.html".
  TestHttpServer pages_;
  int stores_ = 0;
  CefRefPtr<TestClient> client_;
  // Owned by the client.
  lwv_shell::preferences::PreferenceManager* preferences_ = nullptr;
  RecordingPreviewManager* preview_ = nullptr;
};

}  // namespace lwv_test

#endif  // TESTS_SHELL_CEF_OBJECTS_CLIENT_TEST_FIXTURE_H_
