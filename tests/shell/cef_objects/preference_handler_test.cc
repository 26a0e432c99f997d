// /api/preference driven through the layer's request pipeline as the page
// calls it, over the real preferences store on a settings file in a
// temporary folder: gets with their defaults, sets from the POST body,
// every refusal with its log line, values that survive a restart of the
// store, and a request whose worker still uses the store after its owner
// let go.

#include "shell/cef_objects/preference_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/linux/file_io_manager.h"
#include "shell/linux/preference_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/held_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::ContinueRecorder;
using lwv_test::FetchedResource;
using lwv_test::Gate;

class PreferenceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_.initialized()); }

  // A request with the query; a set sends `body` (also when empty) by POST.
  FetchedResource Call(const std::string& query, const std::string& body = "", bool post = false) {
    return lwv_test::FetchResource(
        new PreferenceHandler(files_, store_),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/preference", query), post ? "POST" : "GET",
                                 body, post));
  }
  FetchedResource Set(const std::string& query, const std::string& body) {
    return Call("method=set&" + query, body, true);
  }

  void RestartStore() {
    store_.reset();
    store_ = std::make_shared<preferences::PreferenceManager>(files_.get(), dir_.path().c_str());
  }

  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
  std::shared_ptr<preferences::PreferenceManager> store_ =
      std::make_shared<preferences::PreferenceManager>(files_.get(), dir_.path().c_str());
};

TEST_F(PreferenceHandlerTest, GetsAnswerTheStoredValueOrTheDefault) {
  ASSERT_EQ(204, Set("type=int&section=Project&key=count", "42").status);
  ASSERT_EQ(204, Set("type=string&section=Project&key=title", "Spring sale").status);
  ASSERT_EQ(204, Set("type=bool&section=Settings&key=verbose-logging", "true").status);

  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"stored int", "type=int&section=Project&key=count&default=7", 200, "42"},
      {"stored string", "type=string&section=Project&key=title&default='x'", 200, "Spring sale"},
      {"stored bool", "type=bool&section=Settings&key=verbose-logging&default=false", 200, "true"},
      {"bool default", "type=bool&section=Project&key=unset&default=false", 204, "false"},
      {"only lower-case true is true", "type=bool&section=Project&key=unset&default=TRUE", 204,
       "false"},
      {"quoted string default", "type=string&section=Project&key=unset&default='abc'", 204, "abc"},
      {"plain string default", "type=string&section=Project&key=unset&default=abc", 204, "abc"},
      {"int default", "type=int&section=Project&key=unset&default=-7", 204, "-7"},
      {"an encoded value is decoded", "type=string&section=My%20Project&key=unset&default=a%2Fb",
       204, "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(
        lwv_test::IsApiAnswer(Call("method=get&" + c.query), c.status, "text/plain", c.body));
  }
}

TEST_F(PreferenceHandlerTest, BadRequestsAnswer400AtOnceWithTheirReason) {
  struct Case {
    const char* name;
    std::string query;
    bool post;
    std::string body;
    std::string log;
  };
  const std::string missing = "Preference Handler - Missing one or more required parameters";
  const std::vector<Case> cases = {
      {"no query", "", false, "", missing},
      {"no key", "method=get&type=int&section=S&default=1", false, "", missing},
      {"empty key", "method=get&type=int&section=S&key=&default=1", false, "", missing},
      {"type in capitals", "method=get&type=Bool&section=S&key=k&default=true", false, "",
       "Preference Handler - Invalid key type specified Bool"},
      {"method in capitals", "method=GET&type=int&section=S&key=k&default=1", false, "",
       "Preference Handler - Invalid method specified: GET"},
      {"no default", "method=get&type=int&section=S&key=k", false, "",
       "Preference Handler - Missing the default parameter"},
      {"int default that is no integer", "method=get&type=int&section=S&key=k&default=12x", false,
       "", "Preference Handler - Invalid request URL: "},
      {"bool default that is no boolean", "method=get&type=bool&section=S&key=k&default=yes", false,
       "", "Preference Handler - Invalid request URL: "},
      {"set without a body", "method=set&type=int&section=S&key=k", false, "",
       "Preference Handler - No value specified"},
      {"set an empty int", "method=set&type=int&section=S&key=k", true, "",
       "Preference Handler - No value specified"},
      {"set an empty string", "method=set&type=string&section=S&key=k", true, "",
       "Preference Handler - Value is malformed: "},
      {"set an int that is no integer", "method=set&type=int&section=S&key=k", true, "4x",
       "Preference Handler - Value is malformed: 4x"},
      {"set a bool that is no boolean", "method=set&type=bool&section=S&key=k", true, "yes",
       "Preference Handler - Value is malformed: yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query, c.body, c.post), 400, "text/plain", ""));
    EXPECT_TRUE(log.Contains(c.log));
  }
  // Nothing was stored by any of them.
  EXPECT_EQ(204, Call("method=get&type=int&section=S&key=k&default=5").status);
}

TEST_F(PreferenceHandlerTest, SetsStoreWhatTheirTypeSays) {
  // Accepted in any letter case, but only "true" stores true.
  EXPECT_TRUE(
      lwv_test::IsApiAnswer(Set("type=bool&section=S&key=flag", "TRUE"), 204, "text/plain", ""));
  EXPECT_EQ("false", Call("method=get&type=bool&section=S&key=flag&default=true").body);

  // An encoded '&' splits the decoded query: the key is "x".
  EXPECT_EQ(204, Set("type=string&section=S&key=x%26y", "split").status);
  EXPECT_EQ("split", Call("method=get&type=string&section=S&key=x&default=no").body);

  // A name the settings file cannot hold is refused by the store.
  lwv_test::ScopedLogCapture log;
  EXPECT_EQ(500, Set("type=int&section=a%5Db&key=k", "1").status);
}

// Whatever a set stored, a get answers whole: a value past any formatting
// buffer would otherwise be lost to the page once written.
TEST_F(PreferenceHandlerTest, LongStringValuesRoundTripWhole) {
  for (const size_t length : {size_t{10239}, size_t{10240}, size_t{100000}}) {
    SCOPED_TRACE(length);
    const std::string value(length, 'v');
    ASSERT_EQ(204, Set("type=string&section=S&key=long", value).status);
    const FetchedResource got = Call("method=get&type=string&section=S&key=long&default=x");
    EXPECT_EQ(200, got.status);
    // Compared without printing a hundred thousand bytes on a failure.
    EXPECT_EQ(value.size(), got.body.size());
    EXPECT_TRUE(got.body == value);
  }
}

TEST_F(PreferenceHandlerTest, ValuesAreInTheSettingsFileAndSurviveARestart) {
  ASSERT_EQ(204, Set("type=int&section=Project&key=count", "-12").status);
  ASSERT_EQ(204, Set("type=string&section=Project&key=title", "Spring = sale").status);
  ASSERT_EQ(204, Set("type=bool&section=Settings&key=verbose-logging", "true").status);
  RestartStore();  // the old store writes its file before it goes

  const std::string settings = lwv_test::ReadTextFile(dir_.Join("settings.conf"));
  EXPECT_NE(std::string::npos, settings.find("[Project]\ncount=-12\ntitle=Spring = sale\n"))
      << settings;
  EXPECT_NE(std::string::npos, settings.find("[Settings]\nverbose-logging=true\n")) << settings;

  EXPECT_EQ("-12", Call("method=get&type=int&section=Project&key=count&default=0").body);
  EXPECT_EQ("Spring = sale",
            Call("method=get&type=string&section=Project&key=title&default=x").body);
  FetchedResource flag = Call(
      "method=get&type=bool&section=Settings&key=verbose-logging&"
      "default=false");
  EXPECT_EQ(200, flag.status);
  EXPECT_EQ("true", flag.body);
}

TEST_F(PreferenceHandlerTest, MissingCollaboratorsAnswer500) {
  const std::string query = "method=get&type=int&section=S&key=k&default=1";
  for (bool with_files : {false, true}) {
    SCOPED_TRACE(with_files);
    lwv_test::ScopedLogCapture log;
    FetchedResource result = lwv_test::FetchResource(
        new PreferenceHandler(with_files ? files_ : nullptr, nullptr),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/preference", query)));
    EXPECT_TRUE(lwv_test::IsApiAnswer(result, 500, "text/plain", ""));
    EXPECT_TRUE(log.Contains("Preference manager not set in PreferenceHandler"));
    EXPECT_EQ(!with_files, log.Contains("File manager not set in PreferenceHandler"));
  }
  FetchedResource no_files =
      lwv_test::FetchResource(new PreferenceHandler(nullptr, store_),
                              lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/preference", query)));
  EXPECT_EQ(500, no_files.status);
}

// The real store, whose int reads and writes wait at the gate as behind a
// settings file on a slow disk, and which tells when it is destroyed.
class HeldPreferenceStore : public preferences::PreferenceManager {
 public:
  HeldPreferenceStore(file_io::FileIOManagerBase* files, const std::string& folder,
                      Gate* gate, std::atomic<bool>* destroyed)
      : PreferenceManager(files, folder.c_str()), gate_(gate), destroyed_(destroyed) {}
  ~HeldPreferenceStore() override { *destroyed_ = true; }
  bool GetInt(const char* section, const char* key, int* value, int default_value) override {
    gate_->Wait(std::string("get ") + section + "/" + key);
    return PreferenceManager::GetInt(section, key, value, default_value);
  }
  bool SetInt(const char* section, const char* key, int value) override {
    gate_->Wait(std::string("set ") + section + "/" + key);
    return PreferenceManager::SetInt(section, key, value);
  }

 private:
  Gate* const gate_;
  std::atomic<bool>* const destroyed_;
};

// The client lets go of the store when the shell shuts down, while a
// request's worker, which nobody waits for, may still be reading or
// writing it. The request keeps the store while it uses it and lets go
// before it answers, so the store then ends (and writes its file) with its
// last owner.
TEST_F(PreferenceHandlerTest, AWorkerKeepsTheStoreUntilItHasUsedIt) {
  struct Case {
    const char* name;
    std::string query;
    std::string body;  // the value of a set; "" for a get
    std::string call;
    std::string answer;
    std::string in_file;
  };
  const std::vector<Case> cases = {
      {"get", "method=get&type=int&section=Project&key=count&default=7", "", "get Project/count",
       "7", ""},
      {"set", "method=set&type=int&section=Project&key=count", "42", "set Project/count", "",
       "[Project]\ncount=42\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedTempDir folder;
    Gate gate;
    std::atomic<bool> destroyed{false};
    auto store =
        std::make_shared<HeldPreferenceStore>(files_.get(), folder.path(), &gate, &destroyed);
    CefRefPtr<PreferenceHandler> handler = new PreferenceHandler(files_, store);
    CefRefPtr<ContinueRecorder> callback = new ContinueRecorder;
    const bool post = !c.body.empty();
    bool handle_request = true;
    EXPECT_TRUE(handler->Open(
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/preference", c.query),
                                 post ? "POST" : "GET", c.body, post),
        handle_request, callback));
    EXPECT_FALSE(handle_request);
    EXPECT_EQ(c.call, gate.WaitForArrival());
    // The owner lets go while the worker waits.
    store.reset();
    EXPECT_FALSE(destroyed);
    // No assertion ends the test before this: the worker must not stay held.
    gate.Release();
    ASSERT_TRUE(callback->WaitForContinue());
    EXPECT_TRUE(destroyed);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = -1;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(204, response->GetStatus());
    std::string body(c.answer.size() + 1, '\0');
    int read = 0;
    if (length > 0) handler->Read(&body[0], static_cast<int>(body.size()), read, nullptr);
    body.resize(read);
    EXPECT_EQ(c.answer, body);
    EXPECT_EQ(c.in_file, lwv_test::ReadTextFile(folder.Join("settings.conf")));
  }
}

}  // namespace
}  // namespace lwv_shell
