#include "runtime/chromium/devtools_pipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace cef_runtime {

namespace {

// A single message larger than this (far above any real one: screencast
// frames of a large view are a few MiB) means the stream is garbage.
constexpr size_t kMaxMessage = 256 * 1024 * 1024;

}  // namespace

DevToolsPipe::DevToolsPipe(int fd, EventHandler on_event, std::function<void()> on_closed)
    : fd_(fd), on_event_(std::move(on_event)), on_closed_(std::move(on_closed)) {
  reader_ = std::thread(&DevToolsPipe::ReadLoop, this);
}

DevToolsPipe::~DevToolsPipe() { Stop(); }

void DevToolsPipe::Stop() {
  if (!stopping_.exchange(true)) {
    // Shut first: a writer blocked in send (the peer not reading) returns,
    // so the lock below is free. Once closed_ is set under the writers'
    // lock no writer touches the descriptor again, and only then may it be
    // closed: a closed number is reused at once, and a late write would
    // land in whatever file got it.
    shutdown(fd_, SHUT_RDWR);
    MutexLock lock(&write_mutex_);
    closed_ = true;
  }
  if (reader_.joinable() && std::this_thread::get_id() != reader_.get_id()) {
    reader_.join();
    close(fd_);
  }
  FailPending();
}

bool DevToolsPipe::Write(const std::string& text) {
  MutexLock lock(&write_mutex_);
  if (closed_) return false;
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

void DevToolsPipe::Send(const std::string& method, Json params, const std::string& session,
                        Reply reply) {
  Json message = Json::object();
  int64_t id;
  {
    MutexLock lock(&pending_mutex_);
    id = next_id_++;
    if (reply) pending_[id] = reply;
  }
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.is_object() ? std::move(params) : Json::object();
  if (!session.empty()) message["sessionId"] = session;
  if (Write(ToJsonText(message))) return;
  Reply failed;
  {
    MutexLock lock(&pending_mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return;  // the reader failed it already
    failed = std::move(found->second);
    pending_.erase(found);
  }
  if (failed) failed(false, Json());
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
      Dispatch(buffer.substr(start, end - start));
      start = end + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > kMaxMessage) break;
  }
  closed_ = true;
  FailPending();
  if (!stopping_ && on_closed_) on_closed_();
}

void DevToolsPipe::Dispatch(const std::string& text) {
  if (stopping_) return;
  Json message = ParseJson(text);
  if (!message.is_object()) return;
  const Json* id = Member(message, "id");
  if (id && id->is_number_integer()) {
    Reply reply;
    {
      MutexLock lock(&pending_mutex_);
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
    MutexLock lock(&pending_mutex_);
    pending.swap(pending_);
  }
  for (auto& entry : pending) entry.second(false, Json());
}

}  // namespace cef_runtime
