// The engine's loopback HTTP server: response bodies too large to hand
// Chromium in one protocol message travel here instead, streamed with flow
// control, so a page can read (and seek in) a file of many GiB with flat
// memory.
//
// It listens on 127.0.0.1 at a port of the system's choosing. Every address
// it serves carries a random 128-bit token of this run and a one-time
// stream id; anything else (a wrong token, an unknown or used stream, any
// other path) is answered 404. One request per connection, each on a thread
// of its own, with TCP_NODELAY. Any local process can connect, so the
// server survives clients that idle or pile up: a request's head must come
// within a deadline, connections are capped (the oldest still waiting for
// its head makes room), each gives its descriptor back as it ends, and
// running out of descriptors or threads costs the connections concerned,
// never the server. Thread-safe.

#ifndef CEF_RUNTIME_CHROMIUM_LOOPBACK_SERVER_H_
#define CEF_RUNTIME_CHROMIUM_LOOPBACK_SERVER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "runtime/chromium/stream_body.h"
#include "runtime/mutex.h"

namespace cef_runtime {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer();  // Stop
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts accepting; false when it cannot.
  bool Start();
  // Stops accepting, cuts every connection (their bodies are abandoned)
  // and joins every thread. Streams never fetched are abandoned too.
  void Stop();

  int port() const { return port_; }

  // The address Chromium fetches `body` from, good for one request.
  std::string AddStream(std::shared_ptr<StreamBody> body);
  // Forgets a stream not fetched yet (and abandons it).
  void RemoveStream(const std::string& address);

 private:
  // Fields but the thread are guarded by the server's mutex_ (which the
  // analysis cannot name from here).
  struct Connection {
    int fd = -1;  // -1 once its thread closed it
    std::thread thread;
    bool head_read = false;  // its head came, or never will
    bool evicted = false;    // shut to make room
    bool done = false;       // its thread is about to end
  };

  void AcceptLoop();
  void Serve(Connection* connection);
  std::shared_ptr<StreamBody> TakeStream(const std::string& path);
  // Joins the threads of connections that ended.
  void ReapFinished();
  // Shuts the oldest connection still waiting for its head.
  void EvictIdle() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // Set by Start before the acceptor runs, and kept until Stop: read
  // without the lock.
  int listen_fd_ = -1;
  int port_ = 0;
  std::string token_;
  std::thread acceptor_;

  std::atomic<bool> stopping_{false};
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<StreamBody>> streams_ ABSL_GUARDED_BY(mutex_);  // by id
  uint64_t next_stream_ ABSL_GUARDED_BY(mutex_) = 1;
  std::list<std::unique_ptr<Connection>> connections_ ABSL_GUARDED_BY(mutex_);
};

// Sends all of `data` on a socket without raising SIGPIPE; false when the
// peer went away.
bool SendAll(int fd, const char* data, size_t length);

// A random 128-bit token as 32 hexadecimal digits; empty when the system
// has no randomness to give.
std::string RandomToken();

// Compares in time independent of where the texts differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_LOOPBACK_SERVER_H_
