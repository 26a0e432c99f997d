#include "runtime/chromium/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "runtime/ascii.h"

namespace cef_runtime {

namespace {

constexpr size_t kMaxRequestHead = 64 * 1024;
// Chromium sends a request's head as soon as it connects; a connection
// still without one after this long is someone else's, idling.
constexpr int kHeadDeadlineMs = 10 * 1000;
// Connections (each a thread) served at once: far above the handful of
// streams Chromium reads together. Beyond it the oldest connection still
// waiting for its head makes room, so idle local clients cannot lock
// Chromium out.
constexpr size_t kMaxConnections = 256;
// How long the acceptor waits before trying again when the process (or the
// system) has no descriptor or memory to give a new connection.
constexpr int kAcceptBackoffMs = 100;
// A request body (the page's POST, already given to the handler) is read
// and dropped; beyond this the connection is cut.
constexpr int64_t kMaxDroppedBody = 64 * 1024 * 1024;
constexpr char kStreamPath[] = "/stream/";

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads until the blank line that ends a request's head. False when the
// peer went away, the head is too large or did not come in time.
bool ReadHead(int fd, std::string* head, std::string* rest) {
  std::vector<char> buffer(16 * 1024);
  std::string data;
  const int64_t deadline = MonotonicMs() + kHeadDeadlineMs;
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = data.substr(0, end);
      *rest = data.substr(end + 4);
      return true;
    }
    if (data.size() > kMaxRequestHead) return false;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data.append(buffer.data(), static_cast<size_t>(got));
  }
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

bool DropBody(int fd, int64_t left) {
  std::vector<char> buffer(64 * 1024);
  while (left > 0) {
    const ssize_t got =
        recv(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(left, buffer.size())), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    left -= got;
  }
  return true;
}

void SendNotFound(int fd) {
  static const char kAnswer[] =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  SendAll(fd, kAnswer, sizeof(kAnswer) - 1);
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

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start() {
  token_ = RandomToken();
  if (token_.empty()) return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread(&LoopbackServer::AcceptLoop, this);
  return true;
}

void LoopbackServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  std::list<std::unique_ptr<Connection>> connections;
  std::map<std::string, std::shared_ptr<StreamBody>> streams;
  {
    MutexLock lock(&mutex_);
    connections.swap(connections_);
    streams.swap(streams_);
    // A connection's descriptor is closed by its own thread under the
    // lock: one still open here is still that connection's.
    for (auto& connection : connections) {
      if (connection->fd >= 0) shutdown(connection->fd, SHUT_RDWR);
    }
  }
  for (auto& entry : streams) entry.second->Abandon();
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

std::string LoopbackServer::AddStream(std::shared_ptr<StreamBody> body) {
  MutexLock lock(&mutex_);
  const std::string id = std::to_string(next_stream_++);
  streams_[id] = std::move(body);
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
  }
  body->Abandon();
}

std::shared_ptr<StreamBody> LoopbackServer::TakeStream(const std::string& path) {
  // "/" token "/stream/" id
  const std::string prefix = "/" + token_ + kStreamPath;
  if (path.size() <= prefix.size() ||
      !ConstantTimeEquals(path.substr(0, prefix.size()), prefix)) {
    return nullptr;
  }
  MutexLock lock(&mutex_);
  auto found = streams_.find(path.substr(prefix.size()));
  if (found == streams_.end()) return nullptr;
  std::shared_ptr<StreamBody> body = std::move(found->second);
  streams_.erase(found);
  return body;
}

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) return;
      // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) or
      // anything else passing: the server must outlive it. Connections that
      // ended give their descriptors back meanwhile; Stop's shutdown of the
      // listening socket ends the wait at once.
      ReapFinished();
      pollfd listening{listen_fd_, POLLIN, 0};
      poll(&listening, 1, kAcceptBackoffMs);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ReapFinished();
    MutexLock lock(&mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    if (connections_.size() >= kMaxConnections) EvictIdle();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    try {
      connection->thread = std::thread(&LoopbackServer::Serve, this, raw);
    } catch (const std::system_error&) {
      // No thread to serve it (the system's limit): the client sees the
      // connection closed, and Chromium fails that one load.
      close(fd);
      continue;
    }
    connections_.push_back(std::move(connection));
  }
}

void LoopbackServer::EvictIdle() {
  for (auto& connection : connections_) {
    if (!connection->head_read && !connection->evicted && connection->fd >= 0) {
      connection->evicted = true;
      shutdown(connection->fd, SHUT_RDWR);
      return;
    }
  }
}

void LoopbackServer::ReapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    MutexLock lock(&mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) connection->thread.join();
}

void LoopbackServer::Serve(Connection* connection) {
  const int fd = connection->fd;
  std::string head, rest;
  std::shared_ptr<StreamBody> body;
  bool has_head = ReadHead(fd, &head, &rest);
  {
    MutexLock lock(&mutex_);
    connection->head_read = true;
    has_head = has_head && !connection->evicted;
  }
  if (has_head) {
    const size_t first_space = head.find(' ');
    const size_t second_space =
        first_space == std::string::npos ? std::string::npos : head.find(' ', first_space + 1);
    const std::string path = second_space == std::string::npos
                                 ? std::string()
                                 : head.substr(first_space + 1, second_space - first_space - 1);
    const int64_t length = ContentLength(head);
    const int64_t unread = length - static_cast<int64_t>(rest.size());
    if (length >= 0 && length <= kMaxDroppedBody && (unread <= 0 || DropBody(fd, unread))) {
      body = TakeStream(path);
    }
    if (!body) SendNotFound(fd);
  }
  if (body) {
    const std::string response_head = ResponseHead(*body);
    const bool chunked = body->length() < 0;
    bool alive = SendAll(fd, response_head.data(), response_head.size());
    std::string piece;
    bool ok = false;
    while (alive && body->Take(&piece, &ok)) {
      if (chunked) {
        char size[32];
        snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        piece.insert(0, size);
        piece += "\r\n";
      }
      alive = SendAll(fd, piece.data(), piece.size());
    }
    if (!alive) {
      body->Abandon();
    } else if (ok && chunked) {
      SendAll(fd, "0\r\n\r\n", 5);
    }
    // A broken body ends with the connection cut short: Chromium reports
    // the load as failed rather than complete.
  }
  shutdown(fd, SHUT_WR);
  // The descriptor goes back at once, not at the next accept: under a
  // descriptor limit, the acceptor may be waiting for exactly this.
  MutexLock lock(&mutex_);
  close(fd);
  connection->fd = -1;
  connection->done = true;
}

}  // namespace cef_runtime
