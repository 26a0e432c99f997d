#include "runtime/chromium/devtools_pipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/chromium/base64.h"

namespace cef_runtime {

namespace {

// A single message larger than this (far above any real one: screencast
// frames of a large view are a few MiB) means the stream is garbage.
constexpr size_t kMaxMessage = 256 * 1024 * 1024;

}  // namespace

DevToolsPipe::DevToolsPipe(int fd, EventHandler on_event, std::function<void()> on_closed)
    : fd_(fd), on_event_(std::move(on_event)), on_closed_(std::move(on_closed)) {
  writer_ = std::thread(&DevToolsPipe::WriteLoop, this);
  reader_ = std::thread(&DevToolsPipe::ReadLoop, this);
}

DevToolsPipe::~DevToolsPipe() { Stop(); }

void DevToolsPipe::Stop() {
  if (!stopping_.exchange(true)) {
    // Shut first: a write blocked in send (the peer not reading) returns,
    // and so does the reader's read.
    shutdown(fd_, SHUT_RDWR);
    Close();
  }
  // Only the writer writes, and the descriptor is closed once it and the
  // reader have ended: a closed number is reused at once, and a late write
  // would land in whatever file got it.
  std::call_once(writer_joined_, [this] { writer_.join(); });
  if (reader_.joinable() && std::this_thread::get_id() != reader_.get_id()) {
    reader_.join();
    close(fd_);
  }
  FailPending();
}

void DevToolsPipe::Close() {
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

void DevToolsPipe::Send(const std::string& method, Json params, const std::string& session,
                        Reply reply) {
  Outgoing command;
  command.method = method;
  command.params = std::move(params);
  command.session = session;
  Enqueue(std::move(command), std::move(reply));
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
  Enqueue(std::move(command), std::move(reply));
}

void DevToolsPipe::Enqueue(Outgoing command, Reply reply) {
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
      if (reply) pending_[command.id] = std::move(reply);
      queued_binary_ += command.binary.size();
      queue_.push_back(std::move(command));
      queued_.Signal();
      return;
    }
  }
  if (reply) reply(false, Json());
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

void DevToolsPipe::WriteLoop() {
  for (;;) {
    Outgoing command;
    {
      MutexLock lock(&mutex_);
      while (!closed_ && queue_.empty()) queued_.Wait(&mutex_);
      if (closed_) return;
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    const size_t binary = command.binary.size();
    Json message = Json::object();
    message["id"] = command.id;
    message["method"] = std::move(command.method);
    message["params"] = command.params.is_object() ? std::move(command.params) : Json::object();
    if (command.binary_key) {
      message["params"][command.binary_key] = Base64Encode(command.binary.data(), binary);
      std::string().swap(command.binary);
    }
    if (!command.session.empty()) message["sessionId"] = std::move(command.session);
    const bool written = WriteAll(ToJsonText(message));
    {
      MutexLock lock(&mutex_);
      if (!closed_) queued_binary_ -= binary;
    }
    drained_.SignalAll();
    if (!written) {
      // A stream that failed once stays failed: the connection ends here,
      // and the reader fails what is pending.
      Close();
      shutdown(fd_, SHUT_RDWR);
      return;
    }
  }
}

bool DevToolsPipe::WriteAll(const std::string& text) {
  const char* data = text.c_str();
  size_t left = text.size() + 1;  // with the terminating NUL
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

void DevToolsPipe::ReadLoop() {
  reader_id_ = std::this_thread::get_id();
  std::string buffer;
  size_t scanned = 0;
  std::vector<char> chunk(256 * 1024);
  for (;;) {
    const ssize_t got = read(fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = buffer.find('\0', scanned)) != std::string::npos;) {
      Dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > kMaxMessage) break;
  }
  Close();
  FailPending();
  if (!stopping_ && on_closed_) on_closed_();
}

void DevToolsPipe::Dispatch(std::string_view text) {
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
      reply = std::move(found->second);
      pending_.erase(found);
    }
    if (const Json* error = Member(message, "error")) {
      reply(false, *error);
    } else {
      reply(true, ObjectMember(message, "result"));
    }
    return;
  }
  const std::string method = StringMember(message, "method");
  if (method.empty() || !on_event_) return;
  on_event_(method, ObjectMember(message, "params"), StringMember(message, "sessionId"));
}

void DevToolsPipe::FailPending() {
  std::map<int64_t, Reply> pending;
  {
    MutexLock lock(&mutex_);
    pending.swap(pending_);
  }
  for (auto& entry : pending) entry.second(false, Json());
}

}  // namespace cef_runtime
