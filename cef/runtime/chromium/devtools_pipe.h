// One DevTools protocol connection over a descriptor: NUL-terminated JSON
// messages, commands out and answers and events in.
//
// Threads: Send and Call may be called from any thread; writes are
// serialised. One reader thread of the pipe's own reads the messages and
// runs, on itself and in arrival order, the reply of each answered command
// and the event handler; neither may block for long (the next message waits)
// and neither may call Call or Stop. When the other end goes away, every
// pending reply gets a failure, then `closed` runs once. Stop (any thread
// but the reader) shuts the connection, joins the reader and fails what is
// still pending; no handler runs after it returns.

#ifndef CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_
#define CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "runtime/chromium/devtools_json.h"
#include "runtime/mutex.h"

namespace cef_runtime {

class DevToolsPipe {
 public:
  // `ok` is false for a protocol error (then `result` is the error object)
  // or when the connection closed first (then `result` is null).
  using Reply = std::function<void(bool ok, const Json& result)>;
  using EventHandler =
      std::function<void(const std::string& method, const Json& params,
                         const std::string& session)>;

  // Takes `fd` (a connected stream socket) and starts reading it.
  DevToolsPipe(int fd, EventHandler on_event, std::function<void()> on_closed);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends a command to the browser (`session` empty) or to one attached
  // target. A failure to send runs `reply` with ok false at once.
  void Send(const std::string& method, Json params, const std::string& session = "",
            Reply reply = nullptr);

  // Sends and waits up to `timeout_ms` for the answer. False on an error,
  // a closed connection, a timeout, or when called on the reader thread.
  bool Call(const std::string& method, Json params, const std::string& session, Json* result,
            int timeout_ms);

  void Stop();

  bool closed() const { return closed_.load(); }
  bool OnReaderThread() const { return std::this_thread::get_id() == reader_id_.load(); }

 private:
  void ReadLoop();
  void Dispatch(const std::string& text);
  void FailPending();
  bool Write(const std::string& text);

  // Set at construction and never changed.
  const int fd_;
  const EventHandler on_event_;
  const std::function<void()> on_closed_;

  // Held for each whole message written to fd_, and while Stop sets
  // closed_, so no write reaches a descriptor that is being closed.
  Mutex write_mutex_;

  Mutex pending_mutex_;
  std::map<int64_t, Reply> pending_ ABSL_GUARDED_BY(pending_mutex_);
  int64_t next_id_ ABSL_GUARDED_BY(pending_mutex_) = 1;

  std::atomic<bool> closed_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> reader_id_{};
  std::thread reader_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_
