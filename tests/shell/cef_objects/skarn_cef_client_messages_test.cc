// The browser client's process-message dispatcher, close handshake and
// synchronous messages, with the in-process engine acting as the page.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "tests/shell/cef_objects/client_test_fixture.h"

namespace {

using lwv_shell::cef_objects::FrameRequestEntry;
using lwv_shell::cef_objects::SynchronousIPCMessage;
using lwv_test::ClientTest;
using lwv_test::PageApp;
using lwv_test::ReceivedMessage;

// Adds to ClientTest a page with the sub-frame "preview", a Step that brackets one message with a
// marker, and a log search by severity that starts at log_from_.
class MessagesTest : public ClientTest {
 protected:
  // A dev-mode client whose page has the sub-frame "preview".
  CefRefPtr<CefBrowser> OpenWithSubFrame() {
    // Returns null when the page cannot be opened, so callers ASSERT on it; sub_frame_id_ is set
    // only on success.
    MakeDevClient();
    CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
    if (!browser) return nullptr;
    sub_frame_id_ = AttachFrame(browser, "preview", pages_.Url("/p/index.html"));
    return browser;
  }

  // Sends `message` from the page, then a marker whose reply is unique,
  // and returns what reached the renderer in between (the marker's reply
  // comes after anything the message caused).
  std::vector<ReceivedMessage> Step(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefProcessMessage> message) {
    const size_t before = page_->Messages().size();
    // The counter makes every marker distinct, e.g. the third call waits for "s:marker 3". The
    // "s:" prefix is how ReceivedMessage prints strings, and substr(2) strips it for the argument
    // actually sent.
    const std::string marker = "s:marker " + std::to_string(++markers_);
    SendFromPage(browser, message);
    // A stopRequestHandling for the frame "marker" is answered with the marker as its third
    // argument. Replies reach the page in order, so whatever arrives before that reply was caused
    // by `message`.
    SendFromPage(browser, Message("stopRequestHandling", {"marker", marker.substr(2)}));
    size_t end = before;
    bool found = false;
    // The scan restarts at `before` on each poll and stops at the marker's reply; end then indexes
    // the marker, which the returned range excludes.
    EXPECT_TRUE(runtime_.RunUntil([&] {
      std::vector<ReceivedMessage> all = page_->Messages();
      for (size_t i = before; i < all.size() && !found; ++i) {
        found = all[i].args.size() == 3 && all[i].args[2] == marker;
        end = i;
      }
      return found;
    }));
    std::vector<ReceivedMessage> all = page_->Messages();
    // Returns the half-open range [before, end): the messages between the sent one and the
    // marker's reply.
    return std::vector<ReceivedMessage>(all.begin() + before, all.begin() + end);
  }

  // True when a log line of severity `severity` ('I', 'W', 'E', 'F') from
  // the log_from_-th on holds `text`.
  bool Logged(char severity, const std::string& text) {
    const std::vector<std::string> lines = log_.Lines();
    for (size_t i = log_from_; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // Only lines whose first character is the severity letter count, so text found inside
      // another severity's line does not match.
      if (!line.empty() && line[0] == severity && line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Reset per case, so lines logged by earlier cases cannot satisfy a later check.
  size_t log_from_ = 0;
  int64_t sub_frame_id_ = 0;
  int markers_ = 0;
};

TEST_F(MessagesTest, DispatcherCatalogue) {
  const std::string folder = app_data_.Join("site");
  const std::string folder2 = app_data_.Join("site2");
  // Two real folders let setup and modify succeed; folder + "/missing" stays absent for the
  // failing modify case.
  mkdir(folder.c_str(), 0700);
  mkdir(folder2.c_str(), 0700);
  // Prefix of the error the dispatcher logs when it refuses a message, which also covers a known
  // name with the wrong count or types of arguments.
  const std::string unknown = "Unknown process message received in browser process. "
                              "message name = ";

  // Each case runs on a client and page of its own, after the messages of
  // `given` (whose replies are not checked).
  struct Case {
    const char* label;
    std::vector<CefRefPtr<CefProcessMessage>> given;
    CefRefPtr<CefProcessMessage> message;
    std::vector<std::string> reply;  // name, then arguments; empty: none
    std::string log;                 // severity letter and text; empty: none checked
    // Runs after the reply and log checks, once the message has been handled.
    std::function<void()> then = nullptr;  // further checks; may be empty
  };
  // Each call builds a new message with the request id "given"; replies to given messages are
  // never checked.
  auto setup = [&] { return Message("setupRequestHandling", {"preview", folder, "given"}); };
  auto start = [&] { return Message("startRequestHandling", {"preview", "given"}); };
  CefRefPtr<CefProcessMessage> with_number = Message("setupRequestHandling", {"preview", folder});
  // An int in place of the request id string makes the dispatcher refuse the message as unknown.
  with_number->GetArgumentList()->SetInt(2, 7);
  // A timeout sent as text is refused, and the "timeout as text" case shows the close timeout
  // staying at 500.
  CefRefPtr<CefProcessMessage> timeout_text = Message("setShellCloseTimeout", {"50"});
  CefRefPtr<CefProcessMessage> timeout_int = Message("setShellCloseTimeout");
  timeout_int->GetArgumentList()->SetInt(0, 50);
  // Request-handling replies carry the frame name, a success flag and the request id. A start with
  // an empty id gets no reply, yet activates the entry with the sub-frame page's directory as base
  // URL and the folder plus "/". Page log text has its line breaks and backslashes escaped, an
  // unknown level is logged as an error with the text logged as a warning, and a completion name
  // without an id is an unknown synchronous response.
  const Case cases[] = {
      {"setup", {}, Message("setupRequestHandling", {"preview", folder, "r1"}),
       {"setupRequestCompleted", "s:preview", "b:true", "s:r1"}, ""},
      {"setup twice", {setup()}, Message("setupRequestHandling", {"preview", folder, "r2"}),
       {"setupRequestCompleted", "s:preview", "b:false", "s:r2"},
       "EAttempted to setup frame request handling for a frame that has an id and name "
       "matching an existing frame."},
      {"setup of no frame", {}, Message("setupRequestHandling", {"nosuch", folder, "r3"}),
       {"setupRequestCompleted", "s:nosuch", "b:false", "s:r3"}, ""},
      {"setup with two arguments", {}, Message("setupRequestHandling", {"preview", folder}), {},
       "E" + unknown + "setupRequestHandling"},
      {"setup with a number", {}, with_number, {}, "E" + unknown + "setupRequestHandling"},
      {"start without request id", {setup()}, Message("startRequestHandling", {"preview", ""}),
       {}, "",
       [&] {
         std::vector<FrameRequestEntry> entries = client_->GetFrameRequestRegistry()->Entries();
         ASSERT_EQ(1u, entries.size());
         EXPECT_TRUE(entries[0].active);
         EXPECT_EQ(sub_frame_id_, entries[0].frame_id);
         EXPECT_EQ(pages_.Url("/p/"), entries[0].base_url);
         EXPECT_EQ(folder + "/", entries[0].local_folder);
       }},
      {"modify to nothing", {setup(), start()},
       Message("modifyRequestHandling", {"preview", "", "r4"}),
       {"modifyRequestCompleted", "s:preview", "b:false", "s:r4"}, ""},
      {"modify to a missing folder", {setup(), start()},
       Message("modifyRequestHandling", {"preview", folder + "/missing", "r5"}),
       {"modifyRequestCompleted", "s:preview", "b:false", "s:r5"}, ""},
      {"modify", {setup(), start()}, Message("modifyRequestHandling", {"preview", folder2, "r6"}),
       {"modifyRequestCompleted", "s:preview", "b:true", "s:r6"}, ""},
      {"stop", {setup(), start()}, Message("stopRequestHandling", {"preview", "r7"}),
       {"stopRequestCompleted", "s:preview", "b:true", "s:r7"}, ""},
      {"start unknown", {}, Message("startRequestHandling", {"other", "r8"}),
       {"startRequestCompleted", "s:other", "b:false", "s:r8"}, ""},
      {"timeout as text", {}, timeout_text, {}, "E" + unknown + "setShellCloseTimeout",
       [&] { EXPECT_EQ(500, client_->GetCloseTimeoutMs()); }},
      {"timeout", {}, timeout_int, {}, "", [&] { EXPECT_EQ(50, client_->GetCloseTimeoutMs()); }},
      {"log unknown level", {}, Message("log", {"Info", "hello from the page"}), {},
       "EUnknown web app logging level: Info",
       [&] { EXPECT_TRUE(Logged('W', "hello from the page")); }},
      {"log warning", {}, Message("log", {"warning", "careful"}), {}, "Wcareful"},
      {"log error", {}, Message("log", {"error", "broken"}), {}, "Ebroken"},
      {"log fatal", {}, Message("log", {"fatal", "very broken"}), {}, "Fvery broken"},
      // A page cannot write a line that passes for one of the shell's own.
      {"log with line breaks", {},
       Message("log", {"info", "ok\nE1214 12:00:00 shell_main.cc:1] forged\r\\x1b[2K"}), {},
       "Iok\\nE1214 12:00:00 shell_main.cc:1] forged\\r\\\\x1b[2K"},
      {"devtools address", {}, Message("requestDevToolsUrl"),
       {"requestDevToolsUrlCompleted", "s:http://localhost:9222"}, ""},
      {"unknown", {}, Message("noSuchMessage"), {}, "E" + unknown + "noSuchMessage"},
      {"reply without arguments", {}, Message("controlLookupCompleted"), {},
       "EUnknown synchronous IPC response received. Message type=controlLookupCompleted"},
      {"remove", {setup(), start()}, Message("removeRequestHandling", {"preview", "r9"}),
       {"removeRequestCompleted", "s:preview", "b:true", "s:r9"}, "",
       [&] { EXPECT_TRUE(client_->GetFrameRequestRegistry()->Entries().empty()); }},
      {"remove again",
       {setup(), start(), Message("removeRequestHandling", {"preview", "given"})},
       Message("removeRequestHandling", {"preview", "r10"}),
       {"removeRequestCompleted", "s:preview", "b:false", "s:r10"}, ""},
  };
  // Every case opens its own client and browser, so registry state and the close timeout start
  // fresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_from_ = log_.Lines().size();
    CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
    ASSERT_TRUE(browser);
    // Each given message waits for its marker, so its effects are in place before c.message is
    // sent.
    for (const CefRefPtr<CefProcessMessage>& message : c.given) Step(browser, message);
    std::vector<ReceivedMessage> sent = Step(browser, c.message);
    if (c.reply.empty()) {
      // No reply means nothing arrived between the message and the marker's reply.
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(1u, sent.size());
      EXPECT_EQ(c.reply[0], sent[0].name);
      EXPECT_EQ(std::vector<std::string>(c.reply.begin() + 1, c.reply.end()), sent[0].args);
    }
    if (!c.log.empty()) {
      // The first character of c.log is the severity letter and the rest the text searched for.
      EXPECT_TRUE(Logged(c.log[0], c.log.substr(1))) << c.log;
    }
    if (c.then) c.then();
  }
}

TEST_F(MessagesTest, OnlyTheMainBrowsersMainFrameIsHeard) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  const std::string folder = app_data_.path();
  // A page inside the web application's frame tries to speak for it.
  SendFromPage(browser, Message("webAppHasLoaded"), browser->GetFrame("preview"));
  SendFromPage(browser, Message("setupRequestHandling", {"preview", folder, "r1"}),
               browser->GetFrame("preview"));
  EXPECT_FALSE(client_->IsWebAppLoaded());
  EXPECT_TRUE(client_->GetFrameRequestRegistry()->Entries().empty());
  // Refused messages are logged as warnings naming the message.
  EXPECT_TRUE(Logged('W', "not from the main browser's main frame. message name = "
                          "setupRequestHandling"));

  // So does another browser of the same client.
  CefRefPtr<CefBrowser> other = OpenAnother(pages_.Url("/app/other.html"));
  ASSERT_TRUE(other);
  SendFromPage(other, Message("webAppHasLoaded"));
  SendFromPage(other, Message("requestDevToolsUrl"));
  EXPECT_FALSE(client_->IsWebAppLoaded());
  EXPECT_TRUE(Logged('W', "not from the main browser's main frame. message name = "
                          "requestDevToolsUrl"));
  // Had the other browser been answered, the answer would be here by now.
  Step(browser, Message("flushBrowserLog"));
  EXPECT_TRUE(page_->Named("requestDevToolsUrlCompleted").empty());

  // The main frame itself is heard.
  SendFromPage(browser, Message("webAppHasLoaded"));
  EXPECT_TRUE(client_->IsWebAppLoaded());
}

TEST_F(MessagesTest, CloseWithoutAcknowledgementIsForcedAfterTheTimeout) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  // The timeout is sent as an int because the text form is refused.
  CefRefPtr<CefProcessMessage> timeout = Message("setShellCloseTimeout");
  timeout->GetArgumentList()->SetInt(0, 50);
  SendFromPage(browser, timeout);
  // True means the close is deferred while the page is sent requestClose.
  EXPECT_TRUE(client_->RequestClose()) << "the window stays while the page is asked";
  // With no acknowledgement, the close is forced when the 50 ms timeout runs out, and the main
  // browser is then cleared.
  ASSERT_TRUE(runtime_.RunUntil([&] { return client_->GetMainBrowser() == nullptr; }));
  EXPECT_EQ(1u, page_->Named("requestClose").size());
  EXPECT_TRUE(Logged('W', "Timed out waiting for close acknowledgment. Forcing browser close."));
  // quits counts the client's quit calls; one forced close yields exactly one.
  EXPECT_EQ(1, client_->quits.load());
  // While closing, a second request returns false and sends no second requestClose.
  EXPECT_FALSE(client_->RequestClose()) << "closing: the window may go";
  EXPECT_EQ(1u, page_->Named("requestClose").size());
}

TEST_F(MessagesTest, AnAcknowledgedCloseWaitsForThePage) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  // The page answers every requestClose with acknowledgeCloseRequest, the reply the client waits
  // for.
  page_->AnswerWith("requestClose", [](CefRefPtr<CefProcessMessage>) {
    return CefProcessMessage::Create("acknowledgeCloseRequest");
  });
  CefRefPtr<CefProcessMessage> timeout = Message("setShellCloseTimeout");
  timeout->GetArgumentList()->SetInt(0, 50);
  SendFromPage(browser, timeout);
  ASSERT_TRUE(client_->RequestClose());
  // Due no earlier than the acknowledgement's timeout, so it runs after it.
  std::atomic<bool> timeout_passed(false);
  CefPostDelayedTask(TID_UI,
                     CefCreateClosureTask(base::BindOnce(
                         [](std::atomic<bool>* flag) { *flag = true; }, &timeout_passed)),
                     50);
  ASSERT_TRUE(runtime_.RunUntil([&] { return timeout_passed.load(); }));
  EXPECT_TRUE(client_->GetMainBrowser()) << "acknowledged: the page decides";
  EXPECT_FALSE(Logged('W', "Timed out waiting for close acknowledgment."));

  // The page closes the shell, asking for a restart on the way.
  CefRefPtr<CefProcessMessage> close = Message("closeShell");
  // With both arguments true the shell logs a restart as it closes; closeShell without arguments
  // closes without one, as the next test shows.
  close->GetArgumentList()->SetBool(0, true);
  close->GetArgumentList()->SetBool(1, true);
  SendFromPage(browser, close);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client_->GetMainBrowser() == nullptr; }));
  EXPECT_TRUE(Logged('I', "Restarting shell"));
  EXPECT_EQ(1, client_->quits.load());
}

TEST_F(MessagesTest, CloseShellWithoutArgumentsClosesWithoutRestart) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  SendFromPage(browser, Message("closeShell"));
  ASSERT_TRUE(runtime_.RunUntil([&] { return client_->GetMainBrowser() == nullptr; }));
  EXPECT_FALSE(Logged('I', "Restarting shell"));
}

// Echoes a synchronous request's id (its last argument) in the reply, at
// the reply's id position.
PageApp::Answer EchoId(const std::string& reply_name, int id_position) {
  // Captures by value because the returned answer is called long after EchoId returns.
  return [reply_name, id_position](CefRefPtr<CefProcessMessage> request) {
    CefRefPtr<CefListValue> args = request->GetArgumentList();
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(reply_name);
    // Positions before the id hold 10, 11, and so on: id_position 5 gives ints 10 to 14 at 0 to 4,
    // then the id at 5; position 0 gives the id alone.
    for (int i = 0; i < id_position; ++i) reply->GetArgumentList()->SetInt(i, 10 + i);
    // The request's last argument is its id, which the client appends as an int.
    reply->GetArgumentList()->SetInt(id_position, args->GetInt(args->GetSize() - 1));
    return reply;
  };
}

TEST_F(MessagesTest, SynchronousMessagesAreAnsweredOnTheirSendersThreads) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  page_->AnswerWith("initiateControlLookup", EchoId("controlLookupCompleted", 5));
  page_->AnswerWith("preAutomationScriptExecute",
                    EchoId("preAutomationScriptExecuteCompleted", 0));

  // Filled on the sender thread and read only after both threads are joined.
  struct Outcome {
    int request_id = 0;
    bool sent = false;
    bool replied = false;
    bool timed_out = false;
    std::string reply_name;
    int reply_id = -1;
  };
  // Two automation threads wait at once; each gets its own answer.
  auto send = [&](const char* name, const char* control, Outcome* outcome) {
    CefRefPtr<CefProcessMessage> request = CefProcessMessage::Create(name);
    if (control) request->GetArgumentList()->SetString(0, control);
    SynchronousIPCMessage message(request);
    // The id is read before the exchange so it can be compared with the one echoed in the reply.
    outcome->request_id = message.request_id();
    outcome->sent = client_->ExchangeSynchronousMessage(&message);
    outcome->replied = message.replied();
    outcome->timed_out = message.timed_out();
    if (CefRefPtr<CefProcessMessage> reply = message.reply()) {
      outcome->reply_name = reply->GetName().ToString();
      CefRefPtr<CefListValue> args = reply->GetArgumentList();
      // The echoed id is the reply's last int, whatever precedes it.
      outcome->reply_id = args->GetInt(args->GetSize() - 1);
    }
  };
  Outcome lookup, pre;
  std::atomic<int> done(0);
  // The exchanges block their own threads while this thread pumps runtime_, which lets the page's
  // answers be delivered.
  std::thread a([&] { send("initiateControlLookup", "okButton", &lookup); done++; });
  std::thread b([&] { send("preAutomationScriptExecute", nullptr, &pre); done++; });
  ASSERT_TRUE(runtime_.RunUntil([&] { return done.load() == 2; }));
  a.join();
  b.join();
  for (const Outcome* o : {&lookup, &pre}) {
    EXPECT_TRUE(o->sent);
    EXPECT_TRUE(o->replied);
    EXPECT_FALSE(o->timed_out);
    EXPECT_EQ(o->request_id, o->reply_id);
  }
  EXPECT_EQ("controlLookupCompleted", lookup.reply_name);
  EXPECT_EQ("preAutomationScriptExecuteCompleted", pre.reply_name);
  // Distinct ids are what let each reply find its own waiter.
  EXPECT_NE(lookup.request_id, pre.request_id);
  // The request id went out as the last argument, an int.
  std::vector<ReceivedMessage> requests = page_->Named("initiateControlLookup");
  ASSERT_EQ(1u, requests.size());
  // The control name is sent first and the id is appended after it as an int.
  EXPECT_EQ((std::vector<std::string>{"s:okButton", "i:" + std::to_string(lookup.request_id)}),
            requests[0].args);
  // Each reply matched a waiter, so none was logged as unknown.
  EXPECT_FALSE(Logged('E', "Unknown synchronous IPC response"));
}

TEST_F(MessagesTest, AnUnansweredSynchronousMessageTimesOut) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  CefRefPtr<CefProcessMessage> request = CefProcessMessage::Create("postAutomationScriptExecute");
  SynchronousIPCMessage message(request);
  // A 100 ms limit with no answer registered, so only the timeout can end the wait.
  message.set_timeout_ms(100);
  std::atomic<bool> done(false);
  std::thread sender([&] {
    // True even though no reply comes: the return value reports that the message was sent, not
    // that it was answered.
    EXPECT_TRUE(client_->ExchangeSynchronousMessage(&message));
    done = true;
  });
  ASSERT_TRUE(runtime_.RunUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_TRUE(message.timed_out());
  EXPECT_FALSE(message.replied());
  EXPECT_EQ(nullptr, message.reply());

  // Its answer arriving late finds no waiter.
  CefRefPtr<CefProcessMessage> late = CefProcessMessage::Create(
      "postAutomationScriptExecuteCompleted");
  // The late reply carries the expired request's id as its only argument.
  late->GetArgumentList()->SetInt(0, message.request_id());
  SendFromPage(browser, late);
  // The waiter was removed after the timeout, so the reply matches nothing and is logged as
  // unknown.
  EXPECT_TRUE(Logged('E', "Unknown synchronous IPC response received. Message type="
                          "postAutomationScriptExecuteCompleted"));
}

// A message still waiting when the main browser closes fails at once, not
// after its time limit: its reply can no longer come.
TEST_F(MessagesTest, ClosingTheMainBrowserEndsWaitingSynchronousMessages) {
  CefRefPtr<CefBrowser> browser = OpenWithSubFrame();
  ASSERT_TRUE(browser);
  SynchronousIPCMessage message(CefProcessMessage::Create("preAutomationScriptExecute"));
  // A 20-second limit, so only the browser closing can end the wait within the test.
  message.set_timeout_ms(20000);
  std::atomic<bool> sent(false), done(false);
  // Send, wait and removal are separate calls here, so the close, not a reply, ends Wait.
  std::thread sender([&] {
    sent = client_->SendSynchronousMessage(&message);
    message.Wait();
    client_->RemoveSynchronousMessage(&message);
    done = true;
  });
  // Closing only after the send is registered; a send with no main browser is refused, as the next
  // test shows.
  ASSERT_TRUE(runtime_.RunUntil([&] { return sent.load(); }));
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return done.load(); }));
  sender.join();
  // The wait ended without any reply.
  EXPECT_FALSE(message.replied());
}

TEST_F(MessagesTest, SynchronousMessagesAreRefusedWhereNoReplyCouldArrive) {
  MakeDevClient();
  // No main browser yet.
  SynchronousIPCMessage early(CefProcessMessage::Create("preAutomationScriptExecute"));
  bool sent = true;
  // Sent from another thread, so the refusal comes from the missing main browser and not from the
  // UI-thread rule.
  std::thread sender([&] { sent = client_->SendSynchronousMessage(&early); });
  sender.join();
  EXPECT_FALSE(sent);
  // A refused message is marked timed out, so a later Wait returns immediately.
  EXPECT_TRUE(early.timed_out());

  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  // On the UI thread, which would have to deliver the reply itself.
  SynchronousIPCMessage on_ui(CefProcessMessage::Create("preAutomationScriptExecute"));
  // This test thread is the UI thread, so the message is refused.
  EXPECT_FALSE(client_->SendSynchronousMessage(&on_ui));
  on_ui.Wait();  // returns at once
  EXPECT_TRUE(on_ui.timed_out());
  EXPECT_TRUE(Logged('E', "Synchronous IPC message sent on the UI thread"));
  // A null message is refused as well.
  EXPECT_FALSE(client_->SendSynchronousMessage(nullptr));
}

}  // namespace
