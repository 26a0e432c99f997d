// One DevTools protocol connection over a descriptor: NUL-terminated JSON
// messages, commands out and answers and events in.
//
// Threads: Send, SendWithBinary and Call may be called from any thread and
// return without writing: the pipe's own writer thread turns the commands
// into text (encoding binary parameters) and writes them, one at a time, in
// the order they were sent. A sender waits only while the queue is full
// (kMaxQueuedCommands, kMaxQueuedBinary), as it waited on a slow pipe when
// it wrote itself; the reader thread never waits. One reader
// thread of the pipe's own reads the messages and runs, on itself and in
// arrival order, the reply of each answered command and the event handler;
// neither may block for long (the next message waits) and neither may call
// Call or Stop. When the other end goes away (or a write fails, which shuts
// the connection), every pending reply gets a failure, then `closed` runs
// once. Stop (any thread but the reader) shuts the connection, drops the
// commands not written yet, joins the pipe's threads and fails what is
// still pending; no handler runs after it returns.

#ifndef CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_
#define CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>  // std::once_flag
#include <string>
#include <string_view>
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

  // What may wait for the writer before senders wait too: the writer
  // drains at the pace of the other end, and a busy page (many requests,
  // many whole bodies at once) must not make the queue outgrow it. Far more
  // than a burst of a page's requests, and room for many of the largest
  // whole bodies; a binary larger than the limit goes alone.
  static constexpr size_t kMaxQueuedCommands = 4096;
  static constexpr size_t kMaxQueuedBinary = 32 * 1024 * 1024;

  // Takes `fd` (a connected stream socket) and starts reading it.
  DevToolsPipe(int fd, EventHandler on_event, std::function<void()> on_closed);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends a command to the browser (`session` empty) or to one attached
  // target. On a closed connection `reply` runs at once with ok false.
  void Send(const std::string& method, Json params, const std::string& session = "",
            Reply reply = nullptr);

  // As Send, with `bytes` as the string member `key` (a string literal: it
  // is kept until written) of `params`, in base64 (as the protocol carries
  // binary data), encoded on the writer thread.
  void SendWithBinary(const std::string& method, Json params, const std::string& session,
                      const char* key, std::string bytes, Reply reply = nullptr);

  // Sends and waits up to `timeout_ms` for the answer. False on an error,
  // a closed connection, a timeout, or when called on the reader thread.
  bool Call(const std::string& method, Json params, const std::string& session, Json* result,
            int timeout_ms);

  void Stop();

  bool closed() const { return closed_.load(); }
  bool OnReaderThread() const { return std::this_thread::get_id() == reader_id_.load(); }

 private:
  // A command waiting for the writer.
  struct Outgoing {
    int64_t id = 0;
    std::string method;
    Json params;
    std::string session;
    const char* binary_key = nullptr;  // null: no binary member
    std::string binary;
  };

  void Enqueue(Outgoing command, Reply reply);
  void ReadLoop();
  void WriteLoop();
  void Dispatch(std::string_view text);
  void FailPending();
  // Marks the connection closed to new commands and wakes the waiting.
  void Close();
  bool WriteAll(const std::string& text);

  // Set at construction and never changed.
  const int fd_;
  const EventHandler on_event_;
  const std::function<void()> on_closed_;

  Mutex mutex_;
  CondVar queued_;   // a command was queued, or closed_
  CondVar drained_;  // queued_binary_ fell, or closed_
  std::map<int64_t, Reply> pending_ ABSL_GUARDED_BY(mutex_);
  int64_t next_id_ ABSL_GUARDED_BY(mutex_) = 1;
  std::deque<Outgoing> queue_ ABSL_GUARDED_BY(mutex_);
  // Bytes of queue_'s binaries.
  size_t queued_binary_ ABSL_GUARDED_BY(mutex_) = 0;
  // Set under mutex_ (read without it): no command is queued once set.
  std::atomic<bool> closed_{false};

  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> reader_id_{};
  std::once_flag writer_joined_;
  std::thread writer_;
  std::thread reader_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_
