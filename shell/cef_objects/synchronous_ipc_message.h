// A process message to the web application whose sender blocks until the
// reply with the same request id arrives or a time limit passes. Automation
// threads use it to ask where a control is, which control lies under a
// point, and whether the page is ready before and after a script.
//
//   SynchronousIPCMessage message(request);  // request id taken here
//   client->ExchangeSynchronousMessage(&message);
//   if (message.replied()) ... message.reply() ...
//
// The sender owns the object (usually on its stack) and removes it from the
// client before destroying it, so the dispatcher never reaches a destroyed
// waiter. Wait runs on the sender's thread, SetReply on TID_UI; the
// object's lock and condition connect them.

#ifndef SHELL_CEF_OBJECTS_SYNCHRONOUS_IPC_MESSAGE_H_
#define SHELL_CEF_OBJECTS_SYNCHRONOUS_IPC_MESSAGE_H_

#include <pthread.h>

#include "include/cef_process_message.h"

namespace lwv_shell {
namespace cef_objects {

class SynchronousIPCMessage {
 public:
  static constexpr int kDefaultTimeoutMs = 10000;

  // Keeps a reference to `request` and takes the next request id of the
  // process (1 first; ids are never reused).
  explicit SynchronousIPCMessage(CefRefPtr<CefProcessMessage> request);
  SynchronousIPCMessage(const SynchronousIPCMessage&) = delete;
  SynchronousIPCMessage& operator=(const SynchronousIPCMessage&) = delete;
  virtual ~SynchronousIPCMessage();

  // Blocks until the reply has arrived (at once when it already has) or the
  // timeout has passed since the call, whichever comes first. Wake-ups
  // without a reply do not extend the time.
  void Wait();

  // The reply: a copy of a valid message is kept; replied() becomes true
  // even for an invalid one, which ends the wait without a reply.
  void SetReply(CefRefPtr<CefProcessMessage> message);

  // Ends the wait at once as if the time had run out: the message could
  // not be sent.
  void Fail();

  CefRefPtr<CefProcessMessage> request() const { return request_; }
  int request_id() const { return request_id_; }
  // Set before sending; 10000 ms unless changed.
  void set_timeout_ms(int timeout_ms) { timeout_ms_ = timeout_ms; }
  int timeout_ms() const { return timeout_ms_; }

  bool replied();
  bool timed_out();
  // The kept reply, or null.
  CefRefPtr<CefProcessMessage> reply();

 private:
  const CefRefPtr<CefProcessMessage> request_;
  CefRefPtr<CefProcessMessage> reply_;
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  bool replied_ = false;
  bool timed_out_ = false;
  int timeout_ms_ = kDefaultTimeoutMs;
  const int request_id_;
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_SYNCHRONOUS_IPC_MESSAGE_H_
