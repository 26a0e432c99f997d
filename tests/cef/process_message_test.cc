// List values and process messages: contents, copies, the hand-over on
// sending and asynchronous delivery between the browser and renderer sides.

#include "include/cef_process_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/cef_values.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/engine.h"
#include "tests/support/cef_runtime.h"

namespace {

using cef_runtime::Engine;
using cef_runtime::GetEngine;
using cef_runtime::ProcessMessageSink;
using lwv_test::ScopedCefRuntime;

// "b:true,i:3,s:text,n" for the list's entries.
std::string Describe(CefRefPtr<CefListValue> list) {
  std::string text;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (!text.empty()) text += ",";
    switch (list->GetType(i)) {
      case VTYPE_BOOL:
        text += list->GetBool(i) ? "b:true" : "b:false";
        break;
      case VTYPE_INT:
        text += "i:" + std::to_string(list->GetInt(i));
        break;
      case VTYPE_STRING:
        text += "s:" + list->GetString(i).ToString();
        break;
      case VTYPE_NULL:
        text += "n";
        break;
      default:
        text += "?";
    }
  }
  return text;
}

TEST(CefListValueTest, EntriesTypesAndDefaults) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_TRUE(list->IsValid());
  EXPECT_EQ(list->GetSize(), 0u);
  EXPECT_EQ(list->GetType(0), VTYPE_INVALID);
  EXPECT_TRUE(list->SetString(0, "frame"));
  EXPECT_TRUE(list->SetBool(1, true));
  EXPECT_TRUE(list->SetInt(4, -7));  // grows with nulls
  EXPECT_EQ(Describe(list), "s:frame,b:true,n,n,i:-7");
  EXPECT_TRUE(list->SetString(2, std::string("a\0b", 3)));
  EXPECT_EQ(list->GetString(2).length(), 3u);
  EXPECT_TRUE(list->SetNull(0));
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);

  // A getter of another type, or past the end, gives its type's default.
  EXPECT_EQ(list->GetInt(1), 0);
  EXPECT_FALSE(list->GetBool(4));
  EXPECT_EQ(list->GetString(4).ToString(), "");
  EXPECT_EQ(list->GetInt(99), 0);
  EXPECT_EQ(list->GetType(99), VTYPE_INVALID);

  EXPECT_TRUE(list->SetSize(2));
  EXPECT_EQ(Describe(list), "n,b:true");
  EXPECT_TRUE(list->SetSize(3));
  EXPECT_EQ(Describe(list), "n,b:true,n");
  EXPECT_FALSE(list->SetSize(static_cast<size_t>(-1)));
  EXPECT_FALSE(list->SetInt(static_cast<size_t>(-1), 1));
  EXPECT_EQ(list->GetSize(), 3u);

  CefRefPtr<CefListValue> copy = list->Copy();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->SetInt(0, 5));
  EXPECT_EQ(Describe(copy), "i:5,b:true,n");
  EXPECT_EQ(Describe(list), "n,b:true,n");
}

TEST(CefProcessMessageTest, CreateAndCopy) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("setupRequestHandling");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->IsValid());
  EXPECT_EQ(message->GetName().ToString(), "setupRequestHandling");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  EXPECT_EQ(args.get(), message->GetArgumentList().get());
  args->SetString(0, "frame");
  args->SetString(1, "/tmp/folder");
  args->SetString(2, "");

  CefRefPtr<CefProcessMessage> copy = message->Copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetName().ToString(), "setupRequestHandling");
  copy->GetArgumentList()->SetString(2, "7");
  EXPECT_EQ(Describe(copy->GetArgumentList()), "s:frame,s:/tmp/folder,s:7");
  EXPECT_EQ(Describe(args), "s:frame,s:/tmp/folder,s:");

  EXPECT_EQ(CefProcessMessage::Create("")->GetName().ToString(), "");
}

// Receives messages on one side and hands them to a callback.
class Sink : public ProcessMessageSink {
 public:
  using Handler = void (*)(Sink* sink, CefProcessId source, CefRefPtr<CefProcessMessage> message);

  Sink(CefThreadId thread, Handler handler) : thread_(thread), handler_(handler) {}

  void OnProcessMessageReceived(CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!CefCurrentlyOn(thread_)) errors.push_back("delivered on the wrong thread");
      received.push_back(message);
      sources.push_back(source);
    }
    if (handler_) handler_(this, source, message);
  }

  std::mutex mutex;
  std::vector<std::string> errors;
  std::vector<CefRefPtr<CefProcessMessage>> received;
  std::vector<CefProcessId> sources;

 private:
  CefThreadId thread_;
  Handler handler_;
};

// The renderer answers each message with a changed copy, as a page would.
void EchoToBrowser(Sink* sink, CefProcessId, CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  bool read_only = !args->SetInt(0, 99);
  CefRefPtr<CefProcessMessage> reply = message->Copy();
  reply->GetArgumentList()->SetBool(args->GetSize(), read_only);
  if (!GetEngine()->SendProcessMessage(PID_BROWSER, reply)) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->errors.push_back("reply not sent");
  }
}

void QuitOnMessage(Sink*, CefProcessId, CefRefPtr<CefProcessMessage>) { CefQuitMessageLoop(); }

TEST(CefProcessMessageTest, SendingHandsTheMessageOverAndDeliversACopyBothWays) {
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  std::shared_ptr<Engine> engine = GetEngine();
  ASSERT_TRUE(engine);
  auto renderer = std::make_shared<Sink>(TID_RENDERER, &EchoToBrowser);
  auto browser = std::make_shared<Sink>(TID_UI, &QuitOnMessage);
  engine->SetProcessMessageSink(PID_RENDERER, renderer);
  engine->SetProcessMessageSink(PID_BROWSER, browser);

  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("requestDevToolsUrl");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, 1);
  args->SetString(1, "id-1");
  ASSERT_TRUE(engine->SendProcessMessage(PID_RENDERER, message));

  // The sender's message and its list are handed over.
  EXPECT_FALSE(message->IsValid());
  EXPECT_FALSE(args->IsValid());
  EXPECT_EQ(message->GetName().ToString(), "");
  EXPECT_EQ(args->GetSize(), 0u);
  EXPECT_FALSE(args->SetInt(0, 2));
  EXPECT_FALSE(message->Copy());
  EXPECT_FALSE(args->Copy());
  EXPECT_FALSE(engine->SendProcessMessage(PID_RENDERER, message)) << "sent twice";
  EXPECT_FALSE(engine->SendProcessMessage(PID_RENDERER, nullptr));

  ASSERT_TRUE(runtime.RunLoop());
  {
    std::lock_guard<std::mutex> lock(renderer->mutex);
    EXPECT_TRUE(renderer->errors.empty()) << renderer->errors.front();
    ASSERT_EQ(renderer->received.size(), 1u);
    EXPECT_EQ(renderer->sources[0], PID_BROWSER);
    EXPECT_NE(renderer->received[0].get(), message.get());
    EXPECT_EQ(renderer->received[0]->GetName().ToString(), "requestDevToolsUrl");
    EXPECT_EQ(Describe(renderer->received[0]->GetArgumentList()), "i:1,s:id-1");
  }
  std::lock_guard<std::mutex> lock(browser->mutex);
  EXPECT_TRUE(browser->errors.empty()) << browser->errors.front();
  ASSERT_EQ(browser->received.size(), 1u);
  EXPECT_EQ(browser->sources[0], PID_RENDERER);
  // The received list was read-only; the copy the renderer sent was not.
  EXPECT_EQ(Describe(browser->received[0]->GetArgumentList()), "i:1,s:id-1,b:true");
}

TEST(CefProcessMessageTest, DeliveryIsAsynchronousAndInSendingOrder) {
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  std::shared_ptr<Engine> engine = GetEngine();
  auto browser = std::make_shared<Sink>(TID_UI, nullptr);
  engine->SetProcessMessageSink(PID_BROWSER, browser);
  constexpr int kMessages = 100;
  // Sent to the browser side from its own thread and from another one;
  // nothing arrives before the browser's loop runs.
  for (int i = 0; i < kMessages; ++i) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("log");
    message->GetArgumentList()->SetInt(0, i);
    ASSERT_TRUE(engine->SendProcessMessage(PID_BROWSER, message));
  }
  std::thread other([engine] {
    CefRefPtr<CefProcessMessage> last = CefProcessMessage::Create("fileModified");
    engine->SendProcessMessage(PID_BROWSER, last);
  });
  other.join();
  {
    std::lock_guard<std::mutex> lock(browser->mutex);
    EXPECT_TRUE(browser->received.empty());
  }
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce([] { CefQuitMessageLoop(); }))));
  ASSERT_TRUE(runtime.RunLoop());
  std::lock_guard<std::mutex> lock(browser->mutex);
  EXPECT_TRUE(browser->errors.empty());
  ASSERT_EQ(browser->received.size(), static_cast<size_t>(kMessages + 1));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(browser->received[i]->GetArgumentList()->GetInt(0), i);
  }
  EXPECT_EQ(browser->received.back()->GetName().ToString(), "fileModified");
}

TEST(CefProcessMessageTest, NothingIsSentOnceTheLayerStops) {
  std::shared_ptr<Engine> engine;
  auto renderer = std::make_shared<Sink>(TID_RENDERER, nullptr);
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    engine = GetEngine();
    engine->SetProcessMessageSink(PID_RENDERER, renderer);
  }
  EXPECT_FALSE(GetEngine());
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("requestClose");
  EXPECT_FALSE(engine->SendProcessMessage(PID_RENDERER, message));
  EXPECT_TRUE(message->IsValid()) << "a refused message stays with its sender";
  EXPECT_EQ(renderer.use_count(), 1) << "the stopped engine must let go of its sinks";
}

}  // namespace
