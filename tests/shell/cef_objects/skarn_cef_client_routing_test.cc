// Request routing of the browser client: the local API paths of the main
// frame, and the files of sub-frames registered through the process
// messages, fetched by the in-process engine acting as the page.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_request.h"
#include "shell/core/host_names.h"
#include "tests/shell/cef_objects/client_test_fixture.h"
#include "tests/support/resource_fetch.h"

namespace {

using cef_runtime::InProcessEngine;
using lwv_shell::cef_objects::FrameRequestEntry;
using lwv_test::ClientTest;

constexpr int kNetwork = -1;  // no handler of the shell answered

class RoutingTest : public ClientTest {
 protected:
  RoutingTest() {
    // <root>/srv/site is the folder a sub-frame registers; <root>/srv/q is
    // beside it, <root>/secret.txt above its parent.
    for (const char* folder : {"srv", "srv/site", "srv/site/img", "srv/q"}) {
      mkdir(root_.Join(folder).c_str(), 0700);
    }
    lwv_test::WriteTextFile(root_.Join("srv/site/img/a.png"), "picture a");
    lwv_test::WriteTextFile(root_.Join("srv/site/my file.txt"), "0123456789");
    lwv_test::WriteTextFile(root_.Join("srv/q/b.png"), "picture b");
    lwv_test::WriteTextFile(root_.Join("secret.txt"), "secret");
    EXPECT_EQ(0, symlink(root_.path().c_str(), root_.Join("srv/site/out").c_str()));
  }

  // The status of `url` fetched from `frame_id` of `browser`, kNetwork when
  // no handler of the shell answered; the body goes to *body. A non-empty
  // `origin` is sent as the page's Origin header.
  int Fetch(CefRefPtr<CefBrowser> browser, int64_t frame_id, const std::string& url,
            std::string* body = nullptr, const std::string& range = "",
            const std::string& origin = "") {
    struct Outcome {
      std::mutex mutex;
      bool done = false;
      InProcessEngine::FetchResult result;
    };
    auto outcome = std::make_shared<Outcome>();
    CefRefPtr<CefRequest> request = lwv_test::MakeRequest(url, "GET", range);
    if (!origin.empty()) request->SetHeaderByName("Origin", origin, true);
    Engine()->Fetch(browser->GetIdentifier(), frame_id, request,
                    [outcome](InProcessEngine::FetchResult result) {
                      std::lock_guard<std::mutex> lock(outcome->mutex);
                      outcome->result = result;
                      outcome->done = true;
                    });
    EXPECT_TRUE(runtime_.RunUntil([&] {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      return outcome->done;
    }));
    std::lock_guard<std::mutex> lock(outcome->mutex);
    if (body) *body = outcome->result.body;
    if (outcome->result.to_network || !outcome->result.response) return kNetwork;
    return outcome->result.response->GetStatus();
  }

  // The page with a sub-frame "preview" at "/a/b/index.html", registered
  // for <root>/srv/site and started.
  CefRefPtr<CefBrowser> OpenWithServedFrame() {
    MakeDevClient();
    CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
    if (!browser) return nullptr;
    frame_ = AttachFrame(browser, "preview", pages_.Url("/a/b/index.html"));
    SendFromPage(browser, Message("setupRequestHandling",
                                  {"preview", root_.Join("srv/site"), "r1"}));
    SendFromPage(browser, Message("startRequestHandling", {"preview", "r2"}));
    return browser;
  }

  // Navigates the sub-frame `frame_id` as its page would and waits for the
  // document at `url`; that document's body.
  std::string NavigateFrame(CefRefPtr<CefBrowser> browser, int64_t frame_id,
                            const std::string& url) {
    Engine()->Navigate(browser->GetIdentifier(), frame_id, url, true);
    return WaitForDocument(browser, frame_id, url);
  }

  // Waits until the document at `url` is committed in `frame_id`; its body.
  std::string WaitForDocument(CefRefPtr<CefBrowser> browser, int64_t frame_id,
                              const std::string& url) {
    std::string document;
    EXPECT_TRUE(runtime_.RunUntil([&] {
      InProcessEngine::PageInfo page;
      if (!Engine()->Snapshot(browser->GetIdentifier(), &page)) return false;
      for (const InProcessEngine::FrameInfo& frame : page.frames) {
        if (frame.id == frame_id && frame.url == url) {
          document = frame.document;
          return true;
        }
      }
      return false;
    })) << url;
    return document;
  }

  // The pages' server under another origin (another host name).
  std::string OtherOrigin() { return "http://localhost:" + std::to_string(pages_.port()); }

  std::string Api(const std::string& path_and_query) {
    return std::string("https://") + lwv_shell::core::kShellRequestHost + path_and_query;
  }

  lwv_test::ScopedTempDir root_;
  int64_t frame_ = 0;
};

TEST_F(RoutingTest, MainFramePathsAreMatchedExactly) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  const int64_t main = browser->GetMainFrame()->GetIdentifier();
  const std::string file = root_.Join("srv/site/my%20file.txt");
  struct Case {
    std::string url;
    std::string range;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {Api("/api/file?method=read&file=" + file), "", 200, "0123456789"},
      {Api("/api/file?file=" + file + "&method=READ"), "", 200, "0123456789"},
      {Api("/api/file?method=read&file=" + file), "bytes=2-4", 206, "234"},
      {Api("/api/file?method=read"), "", 404, ""},
      {Api("/api/file?method=read&file=" + root_.Join("srv/site/none.txt")), "", 404, ""},
      // Letter case and a trailing '/' make another path.
      {Api("/API/file?method=read&file=" + file), "", kNetwork, ""},
      {Api("/api/File?method=read&file=" + file), "", kNetwork, ""},
      {Api("/api/file/?method=read&file=" + file), "", kNetwork, ""},
      // Other methods go to the general file handler, which knows no
      // "write"; the developer handler (dev mode here) knows no "reload".
      {Api("/api/file"), "", 501, ""},
      {Api("/api/file?method=write&file=" + file), "", 501, ""},
      {Api("/api/devmode?method=reload"), "", 400, ""},
      {Api("/api/unknown"), "", kNetwork, ""},
      // Only the shell's request host.
      {"https://other.lumenweave.example/api/file?method=read&file=" + file, "", kNetwork, ""},
      {pages_.Url("/api/file?method=read&file=" + file), "", kNetwork, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.range);
    std::string body;
    EXPECT_EQ(c.status, Fetch(browser, main, c.url, &body, c.range));
    if (c.status != kNetwork) {
      EXPECT_EQ(c.body, body);
    }
  }

  // Another browser of the client (DevTools, say) is never answered.
  CefRefPtr<CefBrowser> other = OpenAnother(pages_.Url("/app/other.html"));
  ASSERT_TRUE(other);
  EXPECT_EQ(kNetwork, Fetch(other, other->GetMainFrame()->GetIdentifier(), cases[0].url));
}

TEST_F(RoutingTest, RegisteredFramesReadTheirFolderAndNothingAboveItsParent) {
  CefRefPtr<CefBrowser> browser = OpenWithServedFrame();
  ASSERT_TRUE(browser);
  const std::string schemas = std::string("https://") +
                              lwv_shell::core::kStaticContentDomain +
                              lwv_shell::core::kStandardSchemasPath + "doc.xsd";
  struct Case {
    const char* label;
    std::string url;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"below the base", pages_.Url("/a/b/img/a.png"), 200, "picture a"},
      {"cache buster", pages_.Url("/a/b/img/a.png?lwv-cache-buster=12"), 200, "picture a"},
      {"encoded name", pages_.Url("/a/b/my%20file.txt"), 200, "0123456789"},
      {"a sibling of the folder", pages_.Url("/a/q/b.png"), 200, "picture b"},
      {"deep base climbing out", pages_.Url("/secret.txt"), 404, ""},
      {"dot segments", pages_.Url("/a/b/../../secret.txt"), 404, ""},
      {"encoded dots", pages_.Url("/a/b/%2e%2e/%2E%2e/secret.txt"), 404, ""},
      {"encoded slashes", pages_.Url("/a/b/..%2f..%2fsecret.txt"), 404, ""},
      {"encoded slash inside", pages_.Url("/a/b/img%2Fa.png"), 404, ""},
      {"a link leading out", pages_.Url("/a/b/out/secret.txt"), 404, ""},
      {"missing file", pages_.Url("/a/b/img/missing.png"), kNetwork, ""},
      {"other host", "http://localhost:" + std::to_string(pages_.port()) + "/a/b/img/a.png",
       kNetwork, ""},
      {"schemas", schemas, kNetwork, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string body;
    EXPECT_EQ(c.status, Fetch(browser, frame_, c.url, &body));
    if (c.status != kNetwork) {
      EXPECT_EQ(c.body, body);
    }
  }
  // The main frame's requests are not the frame's.
  EXPECT_EQ(kNetwork, Fetch(browser, browser->GetMainFrame()->GetIdentifier(),
                            pages_.Url("/a/b/img/a.png")));
}

TEST_F(RoutingTest, OnlyASubFrameThatAloneBearsTheNameIsRegistered) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  const std::string own = pages_.Url("/a/b/index.html");
  const std::string other = OtherOrigin() + "/a/b/index.html";
  struct Case {
    const char* label;
    std::vector<std::string> frames;  // addresses of sub-frames bearing the name, in order
    bool main_frame_named;            // the main frame bears the name too
    bool registered;
  };
  const Case cases[] = {
      {"the application's frame", {own}, false, true},
      {"a frame of another origin", {other}, false, true},
      // A frame of another origin took the name before the application
      // made its own frame of that name.
      {"another origin's frame first", {other, own}, false, false},
      {"the main frame", {}, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "preview" + std::to_string(++index);
    std::vector<int64_t> frames;
    for (const std::string& url : c.frames) {
      const int64_t id = Engine()->AttachFrame(
          browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(), name, url);
      WaitForDocument(browser, id, url);
      frames.push_back(id);
    }
    if (c.main_frame_named) {
      Engine()->RenameFrame(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(),
                            name);
      ASSERT_TRUE(runtime_.RunUntil([&] { return browser->GetMainFrame()->GetName() == name; }));
    }
    SendFromPage(browser, Message("setupRequestHandling", {name, root_.Join("srv/site"), "r1"}));
    SendFromPage(browser, Message("startRequestHandling", {name, "r2"}));
    bool registered = false;
    for (const FrameRequestEntry& entry : client_->GetFrameRequestRegistry()->Entries()) {
      registered = registered || entry.frame_name == name;
    }
    EXPECT_EQ(c.registered, registered);
    // Each frame asks for a file of the folder below its own address.
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string picture = c.frames[i].substr(0, c.frames[i].rfind('/')) + "/img/a.png";
      EXPECT_EQ(c.registered ? 200 : kNetwork, Fetch(browser, frames[i], picture)) << picture;
    }
  }
}

TEST_F(RoutingTest, OnlyDocumentsOfTheRegisteredOriginReadTheFolder) {
  CefRefPtr<CefBrowser> browser = OpenWithServedFrame();
  ASSERT_TRUE(browser);
  const std::string picture = pages_.Url("/a/b/img/a.png");
  // A link in the previewed files takes the frame to another origin, whose
  // page then asks for the folder's files.
  NavigateFrame(browser, frame_, OtherOrigin() + "/a/b/index.html");
  EXPECT_EQ(kNetwork, Fetch(browser, frame_, picture));
  // The frame's own navigation back into the folder is still served.
  EXPECT_EQ("0123456789", NavigateFrame(browser, frame_, pages_.Url("/a/b/my%20file.txt")));
  EXPECT_EQ(200, Fetch(browser, frame_, picture));

  // Whoever the requesting document is, only the registered origin is read.
  struct Case {
    const char* label;
    std::string origin;
    int status;
  };
  const Case cases[] = {
      {"the registered origin", pages_.Url(""), 200},
      {"another origin", OtherOrigin(), kNetwork},
      {"a data: or sandboxed document", "null", kNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status, Fetch(browser, frame_, picture, nullptr, "", c.origin));
  }
}

TEST_F(RoutingTest, RegistrationsServeOnlyWhileStartedAndUntilTheMainFrameMoves) {
  CefRefPtr<CefBrowser> browser = OpenWithServedFrame();
  ASSERT_TRUE(browser);
  const std::string picture = pages_.Url("/a/b/img/a.png");
  EXPECT_EQ(200, Fetch(browser, frame_, picture));

  SendFromPage(browser, Message("stopRequestHandling", {"preview", "r3"}));
  EXPECT_EQ(kNetwork, Fetch(browser, frame_, picture));
  SendFromPage(browser, Message("startRequestHandling", {"preview", "r4"}));
  EXPECT_EQ(200, Fetch(browser, frame_, picture));

  // Another folder: the frame's files come from there now.
  mkdir(root_.Join("srv/other").c_str(), 0700);
  mkdir(root_.Join("srv/other/img").c_str(), 0700);
  lwv_test::WriteTextFile(root_.Join("srv/other/img/a.png"), "other a");
  SendFromPage(browser,
               Message("modifyRequestHandling", {"preview", root_.Join("srv/other"), "r5"}));
  std::string body;
  EXPECT_EQ(200, Fetch(browser, frame_, picture, &body));
  EXPECT_EQ("other a", body);

  SendFromPage(browser, Message("removeRequestHandling", {"preview", "r6"}));
  EXPECT_EQ(kNetwork, Fetch(browser, frame_, picture));

  // Registered again, then the main frame navigates: the page that made
  // the registration is gone, and so is the registration.
  SendFromPage(browser, Message("setupRequestHandling",
                                {"preview", root_.Join("srv/site"), "r7"}));
  SendFromPage(browser, Message("startRequestHandling", {"preview", "r8"}));
  EXPECT_EQ(200, Fetch(browser, frame_, picture));
  Engine()->Navigate(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(),
                     pages_.Url("/app/#section"), true);
  ASSERT_TRUE(runtime_.RunUntil(
      [&] { return client_->GetFrameRequestRegistry()->Entries().empty(); }));
  EXPECT_EQ(kNetwork, Fetch(browser, frame_, picture));
}

}  // namespace
