#include "runtime/chromium/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "runtime/ascii.h"
#include "runtime/loopback_peer.h"

namespace cef_runtime {

namespace {

constexpr size_t kMaxRequestHead = 64 * 1024;
// Chromium sends a request's head as soon as it connects, and a body (the
// page's POST, already given to the handler) right after it; a connection
// still short of either after this long is someone else's, idling.
constexpr int64_t kHeadDeadlineMs = 10 * 1000;
constexpr int64_t kBodyDeadlineMs = 10 * 1000;
// Connections whose request is still being read. Chromium's are read the
// moment they arrive; beyond this the oldest makes room, so idle local
// clients can neither lock Chromium out nor take the process's
// descriptors.
constexpr size_t kMaxPending = 256;
// Threads sending bodies: one per stream being read. Chromium opens at most
// six connections to one host and port per partition, so this is room for
// several pages; further streams wait for a free thread.
constexpr size_t kMaxSenders = 32;
// How long the dispatcher waits before accepting again when the process
// (or the system) has no descriptor or memory to give a new connection.
constexpr int kAcceptBackoffMs = 100;
// Reads of one connection per round of the dispatcher, so one client
// streaming a body cannot keep the others waiting.
constexpr int kReadsPerRound = 16;
// A request body is read and dropped; beyond this the connection is cut.
constexpr int64_t kMaxDroppedBody = 64 * 1024 * 1024;
constexpr char kStreamPath[] = "/stream/";

std::atomic<size_t> g_live_streams{0};

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t ContentLength(const std::string& head) {
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    const size_t end = head.find("\r\n", start + 2);
    const std::string line = head.substr(start + 2, end == std::string::npos ? std::string::npos
                                                                             : end - start - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos &&
        ToLowerAscii(TrimAscii(line.substr(0, colon))) == "content-length") {
      const std::string value = TrimAscii(line.substr(colon + 1));
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      return std::stoll(value);
    }
    start = end;
  }
  return 0;
}

// Best effort on a non-blocking socket: the answer is far smaller than a
// new socket's buffer.
void SendNotFound(int fd) {
  static const char kAnswer[] =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send(fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void CloseConnection(int fd) {
  shutdown(fd, SHUT_WR);
  close(fd);
}

// The path of a request head's first line; "" when it has none.
std::string RequestPath(const std::string& head) {
  const size_t first_space = head.find(' ');
  if (first_space == std::string::npos) return std::string();
  const size_t second_space = head.find(' ', first_space + 1);
  if (second_space == std::string::npos) return std::string();
  return head.substr(first_space + 1, second_space - first_space - 1);
}

bool IsHopHeader(const std::string& name) {
  const std::string lower = ToLowerAscii(name);
  return lower == "content-length" || lower == "transfer-encoding" || lower == "connection" ||
         lower == "keep-alive";
}

std::string ResponseHead(const StreamBody& body) {
  std::string head = "HTTP/1.1 " + std::to_string(body.status()) + " " +
                     (body.status_text().empty() ? "OK" : body.status_text()) + "\r\n";
  for (const auto& header : body.headers()) {
    if (IsHopHeader(header.first)) continue;
    // Header texts come from the embedder's handler: no line breaks may
    // reach the wire.
    if (header.first.find_first_of("\r\n:") != std::string::npos ||
        header.second.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    head += header.first + ": " + header.second + "\r\n";
  }
  if (body.length() >= 0) {
    head += "Content-Length: " + std::to_string(body.length()) + "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

std::string RandomToken() {
  unsigned char random[16];
  size_t filled = 0;
  while (filled < sizeof(random)) {
    const ssize_t got = getrandom(random + filled, sizeof(random) - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::string();
    filled += static_cast<size_t>(got);
  }
  std::string token;
  char hex[3];
  for (unsigned char byte : random) {
    snprintf(hex, sizeof(hex), "%02x", byte);
    token += hex;
  }
  return token;
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

struct LoopbackServer::Pending {
  int fd = -1;
  int64_t deadline_ms = 0;  // for the head, then for the body
  std::string data;         // the head so far
  std::string path;         // once the head is in
  bool in_body = false;
  int64_t body_left = 0;
};

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start() {
  token_ = RandomToken();
  if (token_.empty()) return false;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 128) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  dispatcher_ = std::thread(&LoopbackServer::DispatchLoop, this);
  pthread_setname_np(dispatcher_.native_handle(), "lwv-loopback");
  return true;
}

void LoopbackServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof(one)) < 0) {
      // The counter is far from full: a wake-up is always written.
    }
  }
  if (dispatcher_.joinable()) dispatcher_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  std::deque<Job> jobs;
  std::map<std::string, std::shared_ptr<StreamBody>> streams;
  std::vector<std::thread> senders;
  std::vector<std::shared_ptr<StreamBody>> being_sent;
  {
    MutexLock lock(&mutex_);
    jobs.swap(jobs_);
    streams.swap(streams_);
    g_live_streams -= streams.size();
    senders.swap(senders_);
    // A sender closes its descriptor under the lock once it leaves
    // sending_: one still listed is still that sender's.
    for (auto& entry : sending_) {
      shutdown(entry.first, SHUT_RDWR);
      being_sent.push_back(entry.second);
    }
    work_ready_.SignalAll();
  }
  // Ends the senders' waits for their producers.
  for (auto& body : being_sent) body->Abandon();
  for (auto& entry : streams) entry.second->Abandon();
  for (Job& job : jobs) {
    job.body->Abandon();
    close(job.fd);
  }
  for (std::thread& sender : senders) sender.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

std::string LoopbackServer::AddStream(std::shared_ptr<StreamBody> body) {
  MutexLock lock(&mutex_);
  const std::string id = std::to_string(next_stream_++);
  streams_[id] = std::move(body);
  ++g_live_streams;
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + kStreamPath + id;
}

void LoopbackServer::RemoveStream(const std::string& address) {
  const size_t at = address.rfind('/');
  if (at == std::string::npos) return;
  std::shared_ptr<StreamBody> body;
  {
    MutexLock lock(&mutex_);
    auto found = streams_.find(address.substr(at + 1));
    if (found == streams_.end()) return;
    body = std::move(found->second);
    streams_.erase(found);
    --g_live_streams;
  }
  body->Abandon();
}

bool LoopbackServer::HasStream(const std::string& address) {
  const size_t at = address.rfind('/');
  if (at == std::string::npos) return false;
  MutexLock lock(&mutex_);
  return streams_.count(address.substr(at + 1)) != 0;
}

size_t LoopbackServer::LiveStreams() { return g_live_streams.load(); }

std::string LoopbackServer::StreamId(const std::string& path) const {
  // "/" token "/stream/" id
  const std::string prefix = "/" + token_ + kStreamPath;
  if (path.size() <= prefix.size() ||
      !ConstantTimeEquals(path.substr(0, prefix.size()), prefix)) {
    return std::string();
  }
  return path.substr(prefix.size());
}

bool LoopbackServer::IsLiveStream(const std::string& path) {
  const std::string id = StreamId(path);
  if (id.empty()) return false;
  MutexLock lock(&mutex_);
  return streams_.count(id) != 0;
}

std::shared_ptr<StreamBody> LoopbackServer::TakeStream(const std::string& path) {
  const std::string id = StreamId(path);
  if (id.empty()) return nullptr;
  MutexLock lock(&mutex_);
  auto found = streams_.find(id);
  if (found == streams_.end()) return nullptr;
  std::shared_ptr<StreamBody> body = std::move(found->second);
  streams_.erase(found);
  --g_live_streams;
  return body;
}

void LoopbackServer::DispatchLoop() {
  std::list<Pending> pending;
  int64_t accept_again_ms = 0;  // after running out of descriptors
  std::vector<pollfd> fds;
  std::vector<std::list<Pending>::iterator> polled;
  while (!stopping_) {
    const int64_t now = MonotonicMs();
    fds.clear();
    polled.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    const bool accepting = now >= accept_again_ms;
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    int64_t wait_ms = accepting ? -1 : accept_again_ms - now;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      fds.push_back({it->fd, POLLIN, 0});
      polled.push_back(it);
      const int64_t left = std::max<int64_t>(it->deadline_ms - now, 0);
      if (wait_ms < 0 || left < wait_ms) wait_ms = left;
    }
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
    if (stopping_) break;
    if (ready < 0) continue;  // EINTR; nothing else can fail here
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i + 2].revents != 0 && !Advance(&*polled[i])) pending.erase(polled[i]);
    }
    const int64_t after = MonotonicMs();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadline_ms <= after) {
        close(it->fd);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    if (accepting && fds[1].revents != 0 && !AcceptAll(&pending)) {
      accept_again_ms = MonotonicMs() + kAcceptBackoffMs;
    }
  }
  for (Pending& connection : pending) close(connection.fd);
}

bool LoopbackServer::AcceptAll(std::list<Pending>* pending) {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) or
      // anything else passing: the caller backs off, and connections that
      // end give theirs back meanwhile.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Another account's client gets nothing, not even a read of its
    // request.
    if (!IsOwnUsersPeer(fd)) {
      close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (pending->size() >= kMaxPending) {
      close(pending->front().fd);
      pending->pop_front();
    }
    Pending connection;
    connection.fd = fd;
    connection.deadline_ms = MonotonicMs() + kHeadDeadlineMs;
    pending->push_back(std::move(connection));
  }
}

bool LoopbackServer::Advance(Pending* connection) {
  char buffer[16 * 1024];
  for (int round = 0; round < kReadsPerRound; ++round) {
    size_t want = sizeof(buffer);
    if (connection->in_body) {
      want = static_cast<size_t>(std::min<int64_t>(connection->body_left, sizeof(buffer)));
    }
    const ssize_t got = recv(connection->fd, buffer, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {
      close(connection->fd);
      return false;
    }
    if (connection->in_body) {
      connection->body_left -= got;
    } else {
      connection->data.append(buffer, static_cast<size_t>(got));
      if (connection->data.find("\r\n\r\n") != std::string::npos) {
        if (!HeadComplete(connection)) return false;
      } else if (connection->data.size() > kMaxRequestHead) {
        close(connection->fd);
        return false;
      }
    }
    if (connection->in_body && connection->body_left <= 0) {
      Hand(connection);
      return false;
    }
  }
  return true;
}

bool LoopbackServer::HeadComplete(Pending* connection) {
  const size_t end = connection->data.find("\r\n\r\n");
  const std::string head = connection->data.substr(0, end);
  const int64_t received_body = static_cast<int64_t>(connection->data.size() - end - 4);
  connection->data.clear();
  connection->path = RequestPath(head);
  // Nothing more is read for a request that can only get 404: a client
  // without this run's token cannot make the server wait for its body.
  if (!IsLiveStream(connection->path)) {
    SendNotFound(connection->fd);
    CloseConnection(connection->fd);
    return false;
  }
  const int64_t length = ContentLength(head);
  if (length < 0 || length > kMaxDroppedBody) {
    SendNotFound(connection->fd);
    CloseConnection(connection->fd);
    return false;
  }
  connection->in_body = true;
  connection->body_left = length - received_body;
  connection->deadline_ms = MonotonicMs() + kBodyDeadlineMs;
  return true;
}

void LoopbackServer::Hand(Pending* connection) {
  Job job;
  job.fd = connection->fd;
  job.body = TakeStream(connection->path);
  if (!job.body) {
    SendNotFound(job.fd);
    CloseConnection(job.fd);
    return;
  }
  // The sender writes with flow control: a blocking socket.
  const int flags = fcntl(job.fd, F_GETFL);
  if (flags >= 0) fcntl(job.fd, F_SETFL, flags & ~O_NONBLOCK);
  MutexLock lock(&mutex_);
  jobs_.push_back(std::move(job));
  GrowPool();
  work_ready_.Signal();
}

void LoopbackServer::GrowPool() {
  const size_t free_senders = senders_.size() - busy_senders_;
  if (free_senders >= jobs_.size() || senders_.size() >= kMaxSenders) return;
  try {
    senders_.emplace_back(&LoopbackServer::SendLoop, this);
    pthread_setname_np(senders_.back().native_handle(), "lwv-loopback-tx");
  } catch (const std::system_error&) {
    // No thread to be had (the system's limit): the stream waits for a
    // sender that is already running.
  }
}

void LoopbackServer::SendLoop() {
  MutexLock lock(&mutex_);
  for (;;) {
    while (jobs_.empty() && !stopping_) work_ready_.Wait(&mutex_);
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_senders_;
    sending_.emplace(job.fd, job.body);
    lock.Unlock();
    Send(job);
    lock.Lock();
    sending_.erase(job.fd);
    --busy_senders_;
    // The descriptor goes back at once, under the lock: Stop shuts only
    // descriptors still listed in sending_.
    CloseConnection(job.fd);
  }
}

void LoopbackServer::Send(const Job& job) {
  StreamBody& body = *job.body;
  const std::string response_head = ResponseHead(body);
  const bool chunked = body.length() < 0;
  bool alive = SendAll(job.fd, response_head.data(), response_head.size());
  std::string piece;
  bool ok = false;
  while (alive && body.Take(&piece, &ok)) {
    if (chunked) {
      char size[32];
      snprintf(size, sizeof(size), "%zx\r\n", piece.size());
      piece.insert(0, size);
      piece += "\r\n";
    }
    alive = SendAll(job.fd, piece.data(), piece.size());
  }
  if (!alive) {
    body.Abandon();
  } else if (ok && chunked) {
    SendAll(job.fd, "0\r\n\r\n", 5);
  }
  // A broken body ends with the connection cut short: Chromium reports the
  // load as failed rather than complete.
}

}  // namespace cef_runtime
