// One DevTools protocol connection over a descriptor: NUL-terminated JSON
// messages, commands out and answers and events in.
//
// Threads: Send, SendWithBinary and Call may be called from any thread.
// Commands are written one at a time, in the order they were sent: a
// command with nothing ahead of it (no binary, not sent on the reader
// thread) by its sender, as far as the other end takes it at once (the
// sender never waits for it; the writer thread wakes only for the rest),
// every other one by the pipe's own writer thread, which turns them into
// text (encoding binary parameters). A sender waits only while the queue is full
// (kMaxQueuedCommands, kMaxQueuedBinary), as it waited on a slow pipe when
// it wrote itself; the reader thread never waits. One reader
// thread of the pipe's own reads the messages and runs, on itself and in
// arrival order, the reply of each answered command and the event handler;
// neither may block for long (the next message waits) and neither may call
// Call. When the other end goes away (or a write fails, which shuts
// the connection), every pending reply gets a failure, then `closed` runs
// once. Stop shuts the connection, drops the commands not written yet,
// joins the pipe's threads and fails what is still pending; no handler
// runs after it returns. Several threads may call it at once.
//
// A message over the size limit is dropped as it arrives, and the
// connection stays: any page can make Chromium write one (a huge console
// message or request body), which must not cost the engine. A reply so
// dropped fails its command, a paused request so dropped is failed, and a
// dialog so dropped (on a target's session) is dismissed, so none waits
// forever.
//
// A handler may drop the last reference to the pipe's owner, so the pipe
// may be stopped and destroyed on its reader thread: its state is shared
// with its threads, and the reader, which cannot join itself, ends on its
// own after the pipe is gone and runs no handler after that.

#ifndef CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_
#define CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>  // std::once_flag
#include <string>
#include <thread>

#include "runtime/chromium/devtools_json.h"

namespace cef_runtime {

class DevToolsPipe {
 public:
  // `ok` is false for a protocol error (then `result` is the error object)
  // or when the connection closed first (then `result` is null). The
  // result and the event's parameters are the handler's to keep (moved
  // out of the message, so one that hands them to another thread copies
  // nothing).
  using Reply = std::function<void(bool ok, Json result)>;
  using EventHandler =
      std::function<void(const std::string& method, Json params, const std::string& session)>;

  // What may wait for the writer before senders wait too: the writer
  // drains at the pace of the other end, and a busy page (many requests,
  // many whole bodies at once) must not make the queue outgrow it. Far more
  // than a burst of a page's requests, and room for many of the largest
  // whole bodies; a binary larger than the limit goes alone.
  static constexpr size_t kMaxQueuedCommands = 4096;
  static constexpr size_t kMaxQueuedBinary = 32 * 1024 * 1024;

  // The largest message kept: the reader holds a message whole and parses
  // it into a tree several times its size. Far above what the engine
  // needs (screencast frames of a large view are a few MiB).
  static constexpr size_t kMaxMessage = 256 * 1024 * 1024;

  // Takes `fd` (a connected stream socket) and starts reading it; messages
  // larger than `max_message` are dropped.
  DevToolsPipe(int fd, EventHandler on_event, std::function<void()> on_closed,
               size_t max_message = kMaxMessage);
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

  // Session `session` ended: Chromium answers none of its commands still
  // pending, so their replies fail now (ok false, result null), each once,
  // and an answer that still comes for one is ignored. Nothing for the
  // browser's own (empty) session.
  void FailSession(const std::string& session);

  bool closed() const;
  bool OnReaderThread() const;

 private:
  // What the pipe's threads use, which lives until the last of them (and
  // the pipe) let it go.
  class Core;

  // Set at construction and never changed.
  const std::shared_ptr<Core> core_;

  std::once_flag writer_joined_;
  std::once_flag reader_ended_;
  std::thread writer_;
  std::thread reader_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_DEVTOOLS_PIPE_H_
