// The DevTools pipe: a sender does not wait for the other end to read (the
// engine's TID_IO answers every load through it), whether it writes its
// command itself or the writer does, what is sent arrives whole and in
// order, binary parameters in base64; commands that never got
// out fail their replies; and stopped while other threads write to it (the
// engine's paint and input threads do), no write may reach the descriptor
// once Stop closed it, since the number is handed to the next file opened
// at once. Its owner may go on its reader thread (a handler holding the last
// reference), and several threads may stop it at once. A message over the
// size limit (any page can make Chromium write one) is dropped and what
// waits on it fails (a dialog is dismissed), but the connection stays. When a session ends, the
// replies waiting on it (which its peer never answers) fail at once, and
// only those.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/chromium/base64.h"
#include "runtime/chromium/devtools_pipe.h"
#include "tests/support/wait_until.h"

namespace {

using cef_runtime::Base64Decode;
using cef_runtime::DevToolsPipe;
using cef_runtime::IntMember;
using cef_runtime::Json;
using cef_runtime::Member;
using cef_runtime::ObjectMember;
using cef_runtime::ParseJson;
using cef_runtime::StringMember;
using cef_runtime::ToJsonText;

// The other end of a pipe: reads its NUL-terminated messages when asked.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  // The next `count` messages, parsed; fewer when the pipe closed first.
  std::vector<Json> Read(size_t count) {
    std::vector<Json> messages;
    char chunk[64 * 1024];
    while (messages.size() < count) {
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        messages.push_back(ParseJson(buffer_.substr(0, end)));
        buffer_.erase(0, end + 1);
        continue;
      }
      const ssize_t got = read(fd_, chunk, sizeof(chunk));
      if (got <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    return messages;
  }
  void Close() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string buffer_;
};

// A body far larger than a socket's buffers, with every byte value.
std::string LargeBody() {
  std::string body(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 256);
  return body;
}

TEST(DevToolsPipeTest, SendersReturnWhileThePeerDoesNotReadAndItGetsAllInOrder) {
  int ends[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  DevToolsPipe pipe(ends[0], nullptr, nullptr);
  Peer peer(ends[1]);
  const std::string body = LargeBody();
  constexpr int kSmall = 100;

  // Nothing is read yet: the body alone fills the socket.
  auto sent = std::async(std::launch::async, [&] {
    pipe.SendWithBinary("Fetch.fulfillRequest", Json{{"requestId", "big"}}, "S1", "body", body);
    for (int i = 0; i < kSmall; ++i) pipe.Send("Fetch.continueRequest", Json{{"requestId", i}});
  });
  const bool returned = sent.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a sender waited for the peer to read";

  std::vector<Json> messages = peer.Read(kSmall + 1);
  sent.wait();
  ASSERT_EQ(static_cast<size_t>(kSmall + 1), messages.size());
  EXPECT_EQ("Fetch.fulfillRequest", StringMember(messages[0], "method"));
  EXPECT_EQ("S1", StringMember(messages[0], "sessionId"));
  const Json& params = ObjectMember(messages[0], "params");
  EXPECT_EQ("big", StringMember(params, "requestId"));
  std::string decoded;
  ASSERT_TRUE(Base64Decode(StringMember(params, "body"), &decoded));
  EXPECT_TRUE(decoded == body) << "the body arrived changed";
  for (int i = 0; i < kSmall; ++i) {
    const Json& message = messages[static_cast<size_t>(i) + 1];
    EXPECT_EQ("Fetch.continueRequest", StringMember(message, "method")) << i;
    EXPECT_EQ(i, IntMember(ObjectMember(message, "params"), "requestId", -1))
        << "out of order at " << i;
    EXPECT_EQ(nullptr, Member(message, "sessionId"));
  }
}

TEST(DevToolsPipeTest, SendersWriteWhatThePeerTakesAtOnceAndTheWriterTheRestInOrder) {
  int ends[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  DevToolsPipe pipe(ends[0], nullptr, nullptr);
  Peer peer(ends[1]);
  // No binary: a command with nothing ahead of it is its sender's to
  // write, until the socket is full (mid-command, most likely); the other
  // sender's wait behind what is left of it.
  constexpr int kSenders = 2;
  constexpr int kCommandsEach = 50;
  const std::string text(64 * 1024, 'x');
  std::vector<std::future<void>> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.push_back(std::async(std::launch::async, [&, sender] {
      for (int i = 0; i < kCommandsEach; ++i) {
        pipe.Send("Runtime.evaluate", Json{{"expression", text}, {"contextId", i}},
                  "S" + std::to_string(sender));
      }
    }));
  }
  for (auto& sent : senders) {
    EXPECT_EQ(std::future_status::ready, sent.wait_for(std::chrono::seconds(10)))
        << "a sender waited for the peer to read";
  }

  std::vector<Json> messages = peer.Read(kSenders * kCommandsEach);
  for (auto& sent : senders) sent.wait();
  ASSERT_EQ(static_cast<size_t>(kSenders * kCommandsEach), messages.size());
  std::vector<int> next(kSenders, 0);
  for (const Json& message : messages) {
    ASSERT_TRUE(message.is_object()) << "a command arrived cut";
    const int sender = atoi(StringMember(message, "sessionId").c_str() + 1);
    ASSERT_TRUE(sender >= 0 && sender < kSenders);
    const Json& params = ObjectMember(message, "params");
    EXPECT_EQ(next[sender]++, IntMember(params, "contextId", -1)) << "out of order";
    EXPECT_TRUE(StringMember(params, "expression") == text) << "a command changed";
  }
}

TEST(DevToolsPipeTest, RepliesOfCommandsThatNeverGotOutFailOnceWhenThePeerGoes) {
  int ends[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  std::atomic<bool> closed{false};
  DevToolsPipe pipe(ends[0], nullptr, [&] { closed = true; });
  Peer peer(ends[1]);
  const std::string body = LargeBody();
  // Together within the queue's limit, so no send waits.
  constexpr int kCommands = 3;
  std::atomic<int> failed{0}, answered{0};
  for (int i = 0; i < kCommands; ++i) {
    pipe.SendWithBinary("Fetch.fulfillRequest", Json::object(), "", "body", body,
                        [&](bool ok, const Json&) { ++(ok ? answered : failed); });
  }
  peer.Close();
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return closed.load(); }, 10000));
  EXPECT_EQ(kCommands, failed.load());
  EXPECT_EQ(0, answered.load());
  // Once closed, a command fails at once, on the caller.
  bool failed_at_once = false;
  pipe.Send("Page.reload", Json::object(), "", [&](bool ok, const Json&) { failed_at_once = !ok; });
  EXPECT_TRUE(failed_at_once);
  pipe.Stop();
  EXPECT_EQ(kCommands, failed.load());
}

TEST(DevToolsPipeTest, StopWhileOthersWriteNeverWritesIntoTheNextFileOfThatNumber) {
  // Each round is a fresh chance for a writer to be caught between its
  // check and its send; a race detector sees it on the first.
  constexpr int kRounds = 50;
  constexpr int kWriters = 3;
  for (int round = 0; round < kRounds; ++round) {
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    const int pipe_fd = ends[0];
    std::thread drain([peer = ends[1]] {
      char buffer[4096];
      while (read(peer, buffer, sizeof(buffer)) > 0) {
      }
      close(peer);
    });
    auto pipe = std::make_unique<DevToolsPipe>(pipe_fd, nullptr, nullptr);
    std::atomic<int> sent{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&] {
        while (!pipe->closed()) {
          pipe->Send("Runtime.evaluate", Json{{"expression", "1"}});
          sent++;
        }
      });
    }
    while (sent.load() < 10 * kWriters) std::this_thread::yield();
    pipe->Stop();
    // The lowest free number is the one the pipe just closed.
    int next[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next));
    for (auto& writer : writers) writer.join();
    pipe.reset();
    drain.join();
    ASSERT_EQ(0, fcntl(next[1], F_SETFL, O_NONBLOCK));
    char byte;
    const ssize_t got = read(next[1], &byte, 1);
    EXPECT_EQ(-1, got) << "a write reached file " << next[0] << " (round " << round << ")";
    close(next[0]);
    close(next[1]);
    if (got >= 0) break;
  }
}

TEST(DevToolsPipeTest, TheLastReferenceMayGoInOneOfItsOwnHandlers) {
  int ends[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  Peer peer(ends[1]);
  // As the engine's event handler can hold the last reference to a
  // Chromium's state, and with it the pipe, once that Chromium was replaced.
  auto owner = std::make_shared<std::shared_ptr<DevToolsPipe>>();
  std::atomic<int> events{0};
  *owner = std::make_shared<DevToolsPipe>(
      ends[0],
      [owner, &events](const std::string& method, const Json&, const std::string&) {
        ++events;
        if (method == "Test.letGo") owner->reset();
      },
      nullptr);
  std::weak_ptr<DevToolsPipe> watched = *owner;
  (*owner)->Send("Runtime.enable", Json::object());
  ASSERT_EQ(1u, peer.Read(1).size());
  const std::string messages = std::string("{\"method\":\"Test.letGo\"}") + '\0' +
                               "{\"method\":\"Test.after\"}" + '\0';
  ASSERT_EQ(static_cast<ssize_t>(messages.size()),
            write(ends[1], messages.data(), messages.size()));
  // The pipe went in its handler and shut the connection; no handler ran
  // after that.
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return watched.expired(); }, 10000));
  EXPECT_TRUE(peer.Read(1).empty());
  EXPECT_EQ(1, events.load());
}

TEST(DevToolsPipeTest, SeveralThreadsMayStopItAtOnce) {
  constexpr int kRounds = 20;
  constexpr int kStoppers = 4;
  for (int round = 0; round < kRounds; ++round) {
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    Peer peer(ends[1]);
    std::atomic<int> failed{0};
    DevToolsPipe pipe(ends[0], nullptr, nullptr);
    pipe.Send("Runtime.enable", Json::object(), "", [&](bool ok, const Json&) {
      if (!ok) ++failed;
    });
    std::atomic<bool> go{false};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < kStoppers; ++i) {
      stoppers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        pipe.Stop();
        EXPECT_TRUE(pipe.closed());
      });
    }
    go = true;
    for (auto& stopper : stoppers) stopper.join();
    EXPECT_EQ(1, failed.load());
  }
}

TEST(DevToolsPipeTest, AMessageOverTheLimitIsDroppedWhatWaitsOnItFailsAndTheConnectionStays) {
  int ends[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  // Small, so a message a few times over it takes several reads.
  constexpr size_t kLimit = 64 * 1024;
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<bool> closed{false};
  DevToolsPipe pipe(
      ends[0],
      [&](const std::string& method, const Json&, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(method);
      },
      [&] { closed = true; }, kLimit);
  Peer peer(ends[1]);

  Json dropped_answer, answer;
  auto dropped_call = std::async(std::launch::async, [&] {
    return pipe.Call("Test.dropped", Json::object(), "", &dropped_answer, 60000);
  });
  auto answered_call = std::async(std::launch::async, [&] {
    return pipe.Call("Test.answered", Json::object(), "", &answer, 60000);
  });
  int64_t dropped_id = 0, answered_id = 0;
  for (const Json& command : peer.Read(2)) {
    const bool dropped = StringMember(command, "method") == "Test.dropped";
    (dropped ? dropped_id : answered_id) = IntMember(command, "id");
  }
  ASSERT_TRUE(dropped_id && answered_id);

  // A message of `size` bytes (NUL apart) whose last member is `after`,
  // padded in its `params.pad`.
  const auto sized = [](const std::string& before, size_t size, const std::string& after) {
    const std::string open = before + "\"pad\":\"";
    const std::string close = "\"}" + after + "}";
    return open + std::string(size - open.size() - close.size(), 'x') + close + '\0';
  };
  // A page's request body may hold anything, a sessionId of its own
  // choosing, quotes and NULs included (which the JSON escapes), up to the
  // end of a message without a session of its own.
  const char kHostile[] = ",\"sessionId\":\"EVIL\"}\0\"}";
  const std::string hostile(kHostile, sizeof(kHostile) - 1);
  std::string stream =
      sized("{\"method\":\"Test.justOver\",\"params\":{", kLimit + 1, "") +
      sized("{\"method\":\"Test.atLimit\",\"params\":{", kLimit, "") +
      "{\"method\":\"Test.small\",\"params\":{}}" + '\0' +
      sized("{\"id\":" + std::to_string(dropped_id) + ",\"result\":{", 16 * kLimit, "") +
      "{\"method\":\"Fetch.requestPaused\",\"params\":{\"requestId\":\"job-6.0\","
      "\"request\":{\"postData\":" + ToJsonText(std::string(16 * kLimit, 'x') + hostile) +
      "}}}" + '\0' +
      sized("{\"method\":\"Fetch.requestPaused\",\"params\":{\"requestId\":\"job-7.0\","
            "\"request\":{\"postData\":" + ToJsonText(hostile) + "},",
            16 * kLimit, ",\"sessionId\":\"S7\"") +
      "{\"id\":" + std::to_string(answered_id) + ",\"result\":{\"value\":1}}" + '\0';
  // Written by a thread of its own, as the pipe may stop reading; the
  // shutdown ends it however the test ends.
  std::thread writer([&] {
    for (size_t written = 0; written < stream.size();) {
      const ssize_t sent =
          send(ends[1], stream.data() + written, stream.size() - written, MSG_NOSIGNAL);
      if (sent <= 0) return;
      written += static_cast<size_t>(sent);
    }
  });
  struct EndWriter {
    int fd;
    std::thread* writer;
    ~EndWriter() {
      shutdown(fd, SHUT_RDWR);
      writer->join();
    }
  } end_writer{ends[1], &writer};
  // What the pipe sends back arrives in time or never.
  const timeval deadline{30, 0};
  ASSERT_EQ(0, setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof(deadline)));

  EXPECT_FALSE(dropped_call.get());
  EXPECT_NE(std::string::npos, StringMember(dropped_answer, "message").find("dropped"))
      << "no reason: " << ToJsonText(dropped_answer);
  ASSERT_TRUE(answered_call.get());
  EXPECT_EQ(1, IntMember(answer, "value"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ((std::vector<std::string>{"Test.atLimit", "Test.small"}), events);
  }
  // The paused request is failed, on its own session, not left waiting; the
  // one without a session is not failed on the page's.
  const std::vector<Json> sent = peer.Read(1);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("Fetch.failRequest", StringMember(sent[0], "method"));
  EXPECT_EQ("S7", StringMember(sent[0], "sessionId"));
  EXPECT_EQ("job-7.0", StringMember(ObjectMember(sent[0], "params"), "requestId"));
  EXPECT_FALSE(closed.load());
  EXPECT_FALSE(pipe.closed());
}

// A dialog's event over the limit (a prompt's default text is not
// shortened) is dropped, and the page would wait in the dialog for ever:
// it is dismissed on its own session, and on none that the page's text
// names.
TEST(DevToolsPipeTest, ADialogOverTheLimitIsDismissedOnItsOwnSessionOnly) {
  constexpr size_t kLimit = 4096;
  // Control characters, which the JSON escapes six bytes each.
  const std::string kLong(kLimit / 4, '\1');
  struct Case {
    const char* name;
    std::string default_prompt;
    const char* session;  // empty: the browser's own
  };
  const Case kCases[] = {
      {"on a session", kLong, "S1"},
      {"without a session", kLong, ""},
      {"without a session, its text ending as one", kLong + "\",\"sessionId\":\"EVIL\"}", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    DevToolsPipe pipe(ends[0], nullptr, nullptr, kLimit);
    Peer peer(ends[1]);
    // What the pipe sends arrives in time or never.
    const timeval deadline{30, 0};
    ASSERT_EQ(0, setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof(deadline)));

    // A command answered right after the dialog: once its reply ran, the
    // dialog was handled, and what it sent is ahead of what is sent next.
    Json result;
    auto ping = std::async(std::launch::async,
                           [&] { return pipe.Call("Test.ping", Json::object(), "", &result, 30000); });
    const std::vector<Json> pinged = peer.Read(1);
    ASSERT_EQ(1u, pinged.size());
    std::string stream =
        "{\"method\":\"Page.javascriptDialogOpening\",\"params\":{\"url\":\"http://a.test/\","
        "\"frameId\":\"F1\",\"message\":\"a\",\"type\":\"prompt\",\"hasBrowserHandler\":false,"
        "\"defaultPrompt\":" + ToJsonText(c.default_prompt) + "}" +
        (*c.session ? std::string(",\"sessionId\":\"") + c.session + "\"" : std::string()) + "}";
    ASSERT_GT(stream.size(), kLimit);
    stream += '\0';
    stream += "{\"id\":" + std::to_string(IntMember(pinged[0], "id")) + ",\"result\":{}}";
    stream += '\0';
    ASSERT_EQ(static_cast<ssize_t>(stream.size()),
              send(ends[1], stream.data(), stream.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(ping.get());

    pipe.Send("Test.next", Json::object());
    std::vector<Json> before_next;
    for (;;) {
      std::vector<Json> sent = peer.Read(1);
      ASSERT_EQ(1u, sent.size());
      if (StringMember(sent[0], "method") == "Test.next") break;
      before_next.push_back(std::move(sent[0]));
    }
    if (*c.session) {
      ASSERT_EQ(1u, before_next.size());
      EXPECT_EQ("Page.handleJavaScriptDialog", StringMember(before_next[0], "method"));
      EXPECT_EQ(c.session, StringMember(before_next[0], "sessionId"));
      const Json dismiss = {{"accept", false}};
      EXPECT_EQ(dismiss, ObjectMember(before_next[0], "params"));
    } else {
      EXPECT_TRUE(before_next.empty()) << ToJsonText(before_next[0]);
    }
    EXPECT_FALSE(pipe.closed());
  }
}

// Chromium answers nothing still pending on a session that ends: its
// replies fail then, each once, and an answer that comes late anyway is
// ignored; other sessions' and the browser's commands are answered as
// ever.
TEST(DevToolsPipeTest, RepliesOfAnEndedSessionFailOnceAndOnlyThose) {
  struct Case {
    const char* ended;
    int failed_on_s;  // of the two commands on "S"
  };
  const Case kCases[] = {{"S", 2}, {"", 0}, {"unknown", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("ended session \"") + c.ended + "\"");
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    DevToolsPipe pipe(ends[0], nullptr, nullptr);
    Peer peer(ends[1]);
    const std::vector<std::string> sessions = {"S", "T", "", "S"};
    struct Outcome {
      std::atomic<int> ok{0};
      std::atomic<int> failed{0};
    };
    std::vector<Outcome> outcomes(sessions.size() + 1);
    for (size_t i = 0; i < sessions.size(); ++i) {
      pipe.Send("Test.command", {{"index", i}}, sessions[i], [&outcomes, i](bool ok, const Json&) {
        ++(ok ? outcomes[i].ok : outcomes[i].failed);
      });
    }
    const std::vector<Json> commands = peer.Read(sessions.size());
    ASSERT_EQ(sessions.size(), commands.size());

    pipe.FailSession(c.ended);
    int failed_on_s = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
      if (sessions[i] == "S") failed_on_s += outcomes[i].failed.load();
      if (sessions[i] != "S") EXPECT_EQ(0, outcomes[i].failed.load()) << i;
      EXPECT_EQ(0, outcomes[i].ok.load()) << i;
    }
    EXPECT_EQ(c.failed_on_s, failed_on_s);

    // Every command answered (the ended session's late), then one more
    // whose answer, read last, shows the ones before it were read.
    const size_t last = sessions.size();
    pipe.Send("Test.last", Json::object(), "",
              [&outcomes, last](bool ok, const Json&) { ++(ok ? outcomes[last].ok
                                                           : outcomes[last].failed); });
    const std::vector<Json> last_command = peer.Read(1);
    ASSERT_EQ(1u, last_command.size());
    std::string answers;
    for (const Json& command : commands) {
      answers += "{\"id\":" + std::to_string(IntMember(command, "id")) + ",\"result\":{}}";
      answers += '\0';
    }
    answers += "{\"id\":" + std::to_string(IntMember(last_command[0], "id")) + ",\"result\":{}}";
    answers += '\0';
    ASSERT_EQ(static_cast<ssize_t>(answers.size()),
              send(ends[1], answers.data(), answers.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(lwv_test::WaitUntil([&] { return outcomes[last].ok.load() == 1; }, 10000));
    for (size_t i = 0; i < sessions.size(); ++i) {
      const bool ended = c.failed_on_s > 0 && sessions[i] == c.ended;
      EXPECT_EQ(ended ? 1 : 0, outcomes[i].failed.load()) << i;
      EXPECT_EQ(ended ? 0 : 1, outcomes[i].ok.load()) << i;
    }
    pipe.Stop();
    // Nothing left pending for Stop to fail.
    for (const Outcome& outcome : outcomes) EXPECT_EQ(1, outcome.ok + outcome.failed);
  }
}

}  // namespace
