// The engine's loopback HTTP server: response bodies too large to hand
// Chromium in one protocol message travel here instead, streamed with flow
// control, so a page can read (and seek in) a file of many GiB with flat
// memory.
//
// It listens on 127.0.0.1 at a port of the system's choosing. Every address
// it serves carries a random 128-bit token of this run and a one-time
// stream id; anything else (a wrong token, an unknown or used stream, any
// other path) is answered 404. One request per connection, with
// TCP_NODELAY.
//
// Any local process can connect, so the server stays serviceable whatever
// local clients do:
//  - a connection whose peer socket belongs to another user is closed
//    before anything is read from it;
//  - one thread (the dispatcher) takes connections in and reads their
//    request heads (and drops request bodies) without blocking, each within
//    a deadline; a request for anything but a live stream is answered and
//    closed as soon as its head is in, before any body is read;
//  - connections still being read are capped, the oldest making room, so a
//    client cannot hold the descriptors that the shell's own streams need;
//  - only requests for a live stream reach the small pool of threads that
//    send bodies, so no thread is ever spent on another client.
// Thread-safe.

#ifndef CEF_RUNTIME_CHROMIUM_LOOPBACK_SERVER_H_
#define CEF_RUNTIME_CHROMIUM_LOOPBACK_SERVER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  // Whether the stream at `address` still waits to be fetched.
  bool HasStream(const std::string& address);

  // Streams added and neither fetched nor removed yet, over every server
  // of the process (for tests).
  static size_t LiveStreams();

 private:
  // A connection whose request is still being read (the dispatcher's own).
  struct Pending;
  // A request for a live stream, waiting for or served by a sender thread.
  struct Job {
    int fd = -1;
    std::shared_ptr<StreamBody> body;
  };

  // ---- Dispatcher thread ----
  void DispatchLoop();
  // Takes in every connection waiting; false when the process or the
  // system had no descriptor or memory for one.
  bool AcceptAll(std::list<Pending>* pending);
  // Reads what arrived; false when the connection is finished with here
  // (answered and closed, or handed to a sender).
  bool Advance(Pending* connection);
  bool HeadComplete(Pending* connection);
  void Hand(Pending* connection);
  bool IsLiveStream(const std::string& path);

  // ---- Sender threads ----
  void SendLoop();
  void Send(const Job& job);
  // Starts another sender when every one is busy and the pool has room.
  void GrowPool() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::shared_ptr<StreamBody> TakeStream(const std::string& path);
  std::string StreamId(const std::string& path) const;

  // Set by Start before the dispatcher runs, and kept until Stop: read
  // without the lock.
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends the dispatcher's wait
  int port_ = 0;
  std::string token_;
  std::thread dispatcher_;

  std::atomic<bool> stopping_{false};
  Mutex mutex_;
  CondVar work_ready_;
  std::map<std::string, std::shared_ptr<StreamBody>> streams_ ABSL_GUARDED_BY(mutex_);  // by id
  uint64_t next_stream_ ABSL_GUARDED_BY(mutex_) = 1;
  std::deque<Job> jobs_ ABSL_GUARDED_BY(mutex_);
  // Descriptors being sent on with their bodies, so Stop can cut them.
  std::map<int, std::shared_ptr<StreamBody>> sending_ ABSL_GUARDED_BY(mutex_);
  // Senders holding a job (sending, or about to).
  size_t busy_senders_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<std::thread> senders_ ABSL_GUARDED_BY(mutex_);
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
