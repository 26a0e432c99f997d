#include "runtime/chromium/devtools_pipe.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/chromium/base64.h"
#include "runtime/layer_log.h"
#include "runtime/mutex.h"

namespace cef_runtime {

namespace {

// What is kept of the two ends of a message too large to keep. Chromium
// writes first what tells what a message is (a reply's id; an event's
// method, then its parameters, a paused request's requestId ahead of the
// request), and last the sessionId of the target it came from; what a page
// controls lies between.
constexpr size_t kKeptHead = 1024;
constexpr size_t kKeptTail = 256;

// How a paused request whose event was dropped is failed: it cannot be
// answered otherwise, and unanswered it would hang its page's load.
constexpr char kDroppedRequestReason[] = "Failed";

// A command waiting for the writer.
struct Outgoing {
  int64_t id = 0;
  std::string method;
  Json params;
  std::string session;
  const char* binary_key = nullptr;  // null: no binary member
  std::string binary;
  // What is left to write of a command its sender began to write (its
  // text, NUL included); the members above are then unused.
  std::string rest;
};

// The command's text as the protocol frames it: JSON and a NUL.
std::string Frame(Outgoing* command) {
  if (!command->rest.empty()) return std::move(command->rest);
  const size_t binary = command->binary.size();
  Json message = Json::object();
  message["id"] = command->id;
  message["method"] = std::move(command->method);
  message["params"] = command->params.is_object() ? std::move(command->params) : Json::object();
  if (command->binary_key) {
    message["params"][command->binary_key] = Base64Encode(command->binary.data(), binary);
    std::string().swap(command->binary);
  }
  if (!command->session.empty()) message["sessionId"] = std::move(command->session);
  std::string text = ToJsonText(message);
  text.push_back('\0');
  return text;
}

// The member `key` of `message`, moved out of it; null when absent.
Json TakeMember(Json* message, const char* key) {
  auto found = message->find(key);
  return found == message->end() ? Json() : std::move(*found);
}

// As TakeMember, an empty object for anything but an object.
Json TakeObjectMember(Json* message, const char* key) {
  Json member = TakeMember(message, key);
  return member.is_object() ? std::move(member) : Json::object();
}

// A message too large to keep, skipped as it arrives: its size and its
// two ends.
class SkippedMessage {
 public:
  explicit SkippedMessage(std::string_view start) : head_(start.substr(0, kKeptHead)) {
    Add(start);
  }
  void Add(std::string_view text) {
    size_ += text.size();
    if (text.size() >= kKeptTail) {
      tail_.assign(text.substr(text.size() - kKeptTail));
      return;
    }
    tail_.append(text);
    if (tail_.size() > kKeptTail) tail_.erase(0, tail_.size() - kKeptTail);
  }
  const std::string& head() const { return head_; }
  const std::string& tail() const { return tail_; }
  uint64_t size() const { return size_; }

 private:
  const std::string head_;
  std::string tail_;
  uint64_t size_ = 0;
};

// What the start of a message tells, read as far as it goes: a reply's
// id, an event's method, and the requestId among its parameters.
class MessageHead : public nlohmann::json_sax<Json> {
 public:
  explicit MessageHead(std::string_view text) {
    Json::sax_parse(text.begin(), text.end(), this, nlohmann::json::input_format_t::json, false);
  }

  bool has_id = false;
  int64_t id = 0;
  std::string method;
  std::string request_id;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t value) override {
    if (depth_ == 1 && key_ == "id") {
      has_id = true;
      id = value;
    }
    return Value();
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= static_cast<number_unsigned_t>(INT64_MAX)) {
      return number_integer(static_cast<number_integer_t>(value));
    }
    return Value();
  }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && key_ == "method") method = value;
    if (in_params_ && depth_ == 2 && key_ == "requestId") request_id = value;
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 1 && key_ == "params") in_params_ = true;
    return Open();
  }
  bool key(string_t& key) override {
    key_ = key;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // where the kept start ends
  }

 private:
  // A value in an array has no key: the key read last is only the next
  // value's.
  bool Value() {
    key_.clear();
    return true;
  }
  bool Open() {
    ++depth_;
    return Value();
  }
  bool Close() {
    if (depth_-- == 2) in_params_ = false;
    return Value();
  }

  int depth_ = 0;
  std::string key_;
  bool in_params_ = false;  // in the message's params object
};

// The sessionId Chromium appends as a message's last member, read from the
// message's last bytes; empty when it has none. What a page put in the
// message is escaped text before it, so the end is Chromium's own: a
// message without one ends with its params object's brace.
std::string TrailingSession(std::string_view tail) {
  const auto ends_with = [](std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
  };
  if (!ends_with(tail, "\"}")) return "";
  tail.remove_suffix(2);
  const size_t quote = tail.rfind('"');
  if (quote == std::string_view::npos) return "";
  const std::string_view session = tail.substr(quote + 1);
  if (session.empty() || session.find('\\') != std::string_view::npos) return "";
  if (!ends_with(tail.substr(0, quote + 1), ",\"sessionId\":\"")) return "";
  return std::string(session);
}

}  // namespace

class DevToolsPipe::Core {
 public:
  Core(int fd, EventHandler on_event, std::function<void()> on_closed, size_t max_message)
      : fd_(fd),
        on_event_(std::move(on_event)),
        on_closed_(std::move(on_closed)),
        max_message_(max_message) {}
  ~Core() { CloseDescriptor(); }

  void Enqueue(Outgoing command, Reply reply);
  void ReadLoop();
  void WriteLoop();
  // Returns once no sender writes (with the connection closed, none
  // begins again): then the descriptor may be closed.
  void AwaitSendersWriting();
  // The first call shuts the connection and closes it to new commands.
  void Shut();
  void FailPending();
  // Fails (once) and forgets every reply waiting on `session`.
  void FailSession(const std::string& session);
  // Once both threads have ended: a closed number is reused at once, and a
  // late write would land in whatever file got it.
  void CloseDescriptor();

  bool closed() const { return closed_.load(); }
  bool OnReaderThread() const { return std::this_thread::get_id() == reader_id_.load(); }

 private:
  void Dispatch(std::string_view text);
  // Answers what waits on a message too large to keep, which is dropped.
  void Drop(const SkippedMessage& message);
  // Marks the connection closed to new commands and wakes the waiting.
  void Close();
  // Ends the connection after the writer's write failed: the reader
  // fails what is pending.
  void Fail();
  // Writes `text` whole, waiting for the other end as long as it takes.
  bool WriteAll(const std::string& text);
  // The sender's own write of `command` (writing_ is its): what the other
  // end takes at once; the writer writes the rest, before anything else.
  void WriteNow(Outgoing command);

  // Set at construction and never changed.
  const int fd_;
  const EventHandler on_event_;
  const std::function<void()> on_closed_;
  const size_t max_message_;

  Mutex mutex_;
  CondVar queued_;   // a command was queued, or closed_
  CondVar drained_;  // queued_binary_ fell, writing_ ended, or closed_
  // A reply with the session its command went to: Chromium answers
  // nothing still pending on a session that ends.
  struct PendingReply {
    std::string session;
    Reply reply;
  };
  std::map<int64_t, PendingReply> pending_ ABSL_GUARDED_BY(mutex_);
  int64_t next_id_ ABSL_GUARDED_BY(mutex_) = 1;
  std::deque<Outgoing> queue_ ABSL_GUARDED_BY(mutex_);
  // Bytes of queue_'s binaries.
  size_t queued_binary_ ABSL_GUARDED_BY(mutex_) = 0;
  // A command is being written (by the writer, or by its sender): no other
  // write may begin.
  bool writing_ ABSL_GUARDED_BY(mutex_) = false;
  // Set under mutex_ (read without it): no command is queued once set.
  std::atomic<bool> closed_{false};

  std::atomic<bool> stopping_{false};
  std::atomic<bool> descriptor_closed_{false};
  std::atomic<std::thread::id> reader_id_{};
};

DevToolsPipe::DevToolsPipe(int fd, EventHandler on_event, std::function<void()> on_closed,
                           size_t max_message)
    : core_(std::make_shared<Core>(fd, std::move(on_event), std::move(on_closed), max_message)) {
  writer_ = std::thread([core = core_] { core->WriteLoop(); });
  reader_ = std::thread([core = core_] { core->ReadLoop(); });
  pthread_setname_np(writer_.native_handle(), "lwv-pipe-write");
  pthread_setname_np(reader_.native_handle(), "lwv-pipe-read");
}

DevToolsPipe::~DevToolsPipe() { Stop(); }

void DevToolsPipe::Stop() {
  core_->Shut();
  std::call_once(writer_joined_, [this] { writer_.join(); });
  std::call_once(reader_ended_, [this] {
    if (std::this_thread::get_id() == reader_.get_id()) {
      // Stopped by one of its own handlers: the reader ends once that
      // returns (its read sees the shut connection), holding the core.
      reader_.detach();
      return;
    }
    reader_.join();
    core_->AwaitSendersWriting();
    core_->CloseDescriptor();
  });
  core_->FailPending();
}

void DevToolsPipe::FailSession(const std::string& session) {
  if (session.empty()) return;
  core_->FailSession(session);
}

bool DevToolsPipe::closed() const { return core_->closed(); }

bool DevToolsPipe::OnReaderThread() const { return core_->OnReaderThread(); }

void DevToolsPipe::Send(const std::string& method, Json params, const std::string& session,
                        Reply reply) {
  Outgoing command;
  command.method = method;
  command.params = std::move(params);
  command.session = session;
  core_->Enqueue(std::move(command), std::move(reply));
}

void DevToolsPipe::SendWithBinary(const std::string& method, Json params,
                                  const std::string& session, const char* key, std::string bytes,
                                  Reply reply) {
  Outgoing command;
  command.method = method;
  command.params = std::move(params);
  command.session = session;
  command.binary_key = key;
  command.binary = std::move(bytes);
  core_->Enqueue(std::move(command), std::move(reply));
}

void DevToolsPipe::Core::Shut() {
  if (stopping_.exchange(true)) return;
  // Shut first: a write blocked in send (the peer not reading) returns,
  // and so does the reader's read.
  shutdown(fd_, SHUT_RDWR);
  Close();
}

void DevToolsPipe::Core::CloseDescriptor() {
  if (!descriptor_closed_.exchange(true)) close(fd_);
}

void DevToolsPipe::Core::Close() {
  {
    MutexLock lock(&mutex_);
    closed_ = true;
    // Their replies are pending_'s: FailPending fails them.
    queue_.clear();
    queued_binary_ = 0;
  }
  queued_.SignalAll();
  drained_.SignalAll();
}

void DevToolsPipe::Core::Enqueue(Outgoing command, Reply reply) {
  {
    MutexLock lock(&mutex_);
    // The reader never waits: the writer may be waiting for the other end,
    // which may be waiting for the reader.
    if (!OnReaderThread()) {
      const size_t binary = command.binary.size();
      while (!closed_ && !(queue_.size() < kMaxQueuedCommands &&
                           (queued_binary_ == 0 || queued_binary_ + binary <= kMaxQueuedBinary))) {
        drained_.Wait(&mutex_);
      }
    }
    if (!closed_) {
      command.id = next_id_++;
      if (reply) pending_[command.id] = {command.session, std::move(reply)};
      // With nothing ahead of it, the sender writes it itself: the writer
      // need not wake. Not the reader (it never waits, nor writes), nor a
      // binary (encoded on the writer).
      if (queue_.empty() && !writing_ && !command.binary_key && !OnReaderThread()) {
        writing_ = true;
      } else {
        queued_binary_ += command.binary.size();
        queue_.push_back(std::move(command));
        queued_.Signal();
        return;
      }
    }
  }
  if (!command.id) {
    if (reply) reply(false, Json());
    return;
  }
  WriteNow(std::move(command));
}

void DevToolsPipe::Core::WriteNow(Outgoing command) {
  const std::string text = Frame(&command);
  size_t written = 0;
  bool failed = false;
  while (written < text.size()) {
    const ssize_t sent =
        send(fd_, text.data() + written, text.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      failed = errno != EAGAIN && errno != EWOULDBLOCK;
      break;
    }
    written += static_cast<size_t>(sent);
  }
  // While the write is still this sender's: once it is not, Stop may close
  // the descriptor, whose number the next file opened gets.
  if (failed) shutdown(fd_, SHUT_RDWR);
  {
    MutexLock lock(&mutex_);
    writing_ = false;
    // Ahead of whatever was queued meanwhile.
    if (!failed && written < text.size() && !closed_) {
      Outgoing rest;
      rest.id = command.id;
      rest.rest = text.substr(written);
      queue_.push_front(std::move(rest));
    }
    if (!queue_.empty()) queued_.Signal();
  }
  drained_.SignalAll();
  // A stream that failed once stays failed: the reader fails what is
  // pending.
  if (failed) Close();
}

void DevToolsPipe::Core::AwaitSendersWriting() {
  MutexLock lock(&mutex_);
  while (writing_) drained_.Wait(&mutex_);
}

void DevToolsPipe::Core::Fail() {
  Close();
  shutdown(fd_, SHUT_RDWR);
}

bool DevToolsPipe::Call(const std::string& method, Json params, const std::string& session,
                        Json* result, int timeout_ms) {
  if (OnReaderThread()) return false;
  struct Wait {
    Mutex mutex;
    CondVar done;
    bool answered ABSL_GUARDED_BY(mutex) = false;
    bool ok ABSL_GUARDED_BY(mutex) = false;
    Json result ABSL_GUARDED_BY(mutex);
  };
  auto wait = std::make_shared<Wait>();
  Send(method, std::move(params), session, [wait](bool ok, const Json& answer) {
    MutexLock lock(&wait->mutex);
    wait->answered = true;
    wait->ok = ok;
    wait->result = answer;
    wait->done.SignalAll();
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  MutexLock lock(&wait->mutex);
  if (!wait->done.WaitUntil(&wait->mutex, deadline,
                            [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(wait->mutex) {
                              return wait->answered;
                            })) {
    return false;
  }
  if (result) *result = std::move(wait->result);
  return wait->ok;
}

void DevToolsPipe::Core::WriteLoop() {
  for (;;) {
    Outgoing command;
    {
      MutexLock lock(&mutex_);
      while (!closed_ && (queue_.empty() || writing_)) queued_.Wait(&mutex_);
      if (closed_) return;
      command = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
    }
    const size_t binary = command.binary.size();
    const bool written = WriteAll(Frame(&command));
    {
      MutexLock lock(&mutex_);
      writing_ = false;
      if (!closed_) queued_binary_ -= binary;
    }
    drained_.SignalAll();
    if (!written) {
      // A stream that failed once stays failed.
      Fail();
      return;
    }
  }
}

bool DevToolsPipe::Core::WriteAll(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t sent = send(fd_, data, left, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    left -= static_cast<size_t>(sent);
  }
  return true;
}

void DevToolsPipe::Core::ReadLoop() {
  reader_id_ = std::this_thread::get_id();
  std::string buffer;
  size_t scanned = 0;
  // The message over the limit being skipped up to its NUL (Chromium
  // escapes the character inside JSON, so the next one ends it).
  std::unique_ptr<SkippedMessage> skipped;
  std::vector<char> chunk(256 * 1024);
  for (;;) {
    const ssize_t got = read(fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view data(chunk.data(), static_cast<size_t>(got));
    if (skipped) {
      const size_t end = data.find('\0');
      skipped->Add(data.substr(0, end));
      if (end == std::string_view::npos) continue;
      Drop(*skipped);
      skipped.reset();
      data.remove_prefix(end + 1);
    }
    buffer.append(data);
    size_t start = 0;
    for (size_t end; (end = buffer.find('\0', scanned)) != std::string::npos;) {
      const std::string_view message = std::string_view(buffer).substr(start, end - start);
      if (message.size() > max_message_) {
        Drop(SkippedMessage(message));
      } else {
        Dispatch(message);
      }
      start = end + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > max_message_) {
      skipped = std::make_unique<SkippedMessage>(buffer);
      std::string().swap(buffer);
      scanned = 0;
    }
  }
  Close();
  FailPending();
  if (!stopping_ && on_closed_) on_closed_();
}

void DevToolsPipe::Core::Dispatch(std::string_view text) {
  if (stopping_) return;
  Json message = ParseJson(text);
  if (!message.is_object()) return;
  const Json* id = Member(message, "id");
  if (id && id->is_number_integer()) {
    Reply reply;
    {
      MutexLock lock(&mutex_);
      auto found = pending_.find(id->get<int64_t>());
      if (found == pending_.end()) return;
      reply = std::move(found->second.reply);
      pending_.erase(found);
    }
    if (message.contains("error")) {
      reply(false, TakeMember(&message, "error"));
    } else {
      reply(true, TakeObjectMember(&message, "result"));
    }
    return;
  }
  const std::string method = StringMember(message, "method");
  if (method.empty() || !on_event_) return;
  const std::string session = StringMember(message, "sessionId");
  on_event_(method, TakeObjectMember(&message, "params"), session);
}

void DevToolsPipe::Core::Drop(const SkippedMessage& message) {
  if (stopping_) return;
  const MessageHead head(message.head());
  std::string what = head.method.empty() ? std::string("a message") : head.method;
  const std::string reason = "DevTools message of " + std::to_string(message.size()) +
                             " bytes dropped, over the limit of " + std::to_string(max_message_);
  if (head.has_id) {
    what = "the answer to command " + std::to_string(head.id);
    Reply reply;
    {
      MutexLock lock(&mutex_);
      auto found = pending_.find(head.id);
      if (found != pending_.end()) {
        reply = std::move(found->second.reply);
        pending_.erase(found);
      }
    }
    if (reply) reply(false, Json{{"message", reason}});
  } else if (head.method == "Fetch.requestPaused") {
    const std::string session = TrailingSession(message.tail());
    if (head.request_id.empty() || session.empty()) {
      what += " (its request left waiting: no requestId or sessionId in what was kept)";
    } else {
      what += " (its request failed)";
      Outgoing fail;
      fail.method = "Fetch.failRequest";
      fail.params = {{"requestId", head.request_id}, {"errorReason", kDroppedRequestReason}};
      fail.session = session;
      Enqueue(std::move(fail), nullptr);
    }
  } else if (head.method == "Page.javascriptDialogOpening") {
    // A prompt's default text is not shortened, so a page can make its
    // dialog's event too large; unanswered, the page would wait in the
    // dialog for ever with nothing shown.
    const std::string session = TrailingSession(message.tail());
    if (session.empty()) {
      what += " (its dialog left open: no sessionId in what was kept)";
    } else {
      what += " (its dialog dismissed)";
      Outgoing dismiss;
      dismiss.method = "Page.handleJavaScriptDialog";
      dismiss.params = {{"accept", false}};
      dismiss.session = session;
      Enqueue(std::move(dismiss), nullptr);
    }
  }
  LayerLog(LOGSEVERITY_ERROR, "Chromium engine: " + reason + ": " + what);
}

void DevToolsPipe::Core::FailPending() {
  std::map<int64_t, PendingReply> pending;
  {
    MutexLock lock(&mutex_);
    pending.swap(pending_);
  }
  for (auto& entry : pending) entry.second.reply(false, Json());
}

void DevToolsPipe::Core::FailSession(const std::string& session) {
  std::vector<Reply> failed;
  {
    MutexLock lock(&mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.session == session) {
        failed.push_back(std::move(it->second.reply));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Reply& reply : failed) reply(false, Json());
}

}  // namespace cef_runtime
