// The waiting side of synchronous messages.

#include "shell/cef_objects/synchronous_ipc_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using lwv_shell::cef_objects::SynchronousIPCMessage;

TEST(SynchronousIPCMessageTest, RequestIdsAreNeverHandedOutTwice) {
  // Each thread writes only to its own hundred slots, t*100 to t*100+99, so the vector needs no
  // lock.
  std::vector<int> ids(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < 100; ++i) {
        SynchronousIPCMessage message(CefProcessMessage::Create("m"));
        ids[t * 100 + i] = message.request_id();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 400 distinct values from 400 messages created on four threads at once means no ID was handed
  // out twice.
  EXPECT_EQ(400u, std::set<int>(ids.begin(), ids.end()).size());
  // The smallest ID handed out is above 0.
  EXPECT_GT(*std::min_element(ids.begin(), ids.end()), 0);
  // One after the other on one thread: consecutive.
  SynchronousIPCMessage first(CefProcessMessage::Create("m"));
  SynchronousIPCMessage second(CefProcessMessage::Create("m"));
  // With no other thread creating messages, two messages created in a row get IDs that differ by
  // exactly 1.
  EXPECT_EQ(first.request_id() + 1, second.request_id());
}

TEST(SynchronousIPCMessageTest, AReplyEndsTheWaitWhenEverItCame) {
  // Before the wait: not lost.
  SynchronousIPCMessage early(CefProcessMessage::Create("m"));
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("reply");
  reply->GetArgumentList()->SetInt(0, 42);
  early.SetReply(reply);
  // The reply was set before Wait was called, so Wait must return at once instead of running into
  // the timeout.
  early.Wait();
  EXPECT_TRUE(early.replied());
  EXPECT_FALSE(early.timed_out());
  ASSERT_TRUE(early.reply());
  EXPECT_EQ("reply", early.reply()->GetName().ToString());
  EXPECT_EQ(42, early.reply()->GetArgumentList()->GetInt(0));
  // The stored reply is a different object from the one handed to SetReply.
  EXPECT_NE(reply.get(), early.reply().get()) << "a copy is kept";

  // During the wait, from another thread; an invalid message still ends it.
  SynchronousIPCMessage waiting(CefProcessMessage::Create("m"));
  // A null reply from another thread still counts as a reply: replied is true, timed_out is false
  // and reply() is null.
  std::thread replier([&] { waiting.SetReply(nullptr); });
  waiting.Wait();
  replier.join();
  EXPECT_TRUE(waiting.replied());
  EXPECT_FALSE(waiting.timed_out());
  EXPECT_EQ(nullptr, waiting.reply());
}

TEST(SynchronousIPCMessageTest, WithoutAReplyTheWaitEnds) {
  SynchronousIPCMessage message(CefProcessMessage::Create("m"));
  // The default wait is 10000 ms; it is cut to 20 ms so the timeout path runs quickly.
  EXPECT_EQ(10000, message.timeout_ms());
  message.set_timeout_ms(20);
  message.Wait();
  EXPECT_TRUE(message.timed_out());
  EXPECT_FALSE(message.replied());

  SynchronousIPCMessage failed(CefProcessMessage::Create("m"));
  // Fail ends the wait early, and the message then reports that it timed out, just as when no
  // reply arrives.
  failed.Fail();
  failed.Wait();
  EXPECT_TRUE(failed.timed_out());
}

}  // namespace
