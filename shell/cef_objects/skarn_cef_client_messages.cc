// The browser client's process-message dispatcher, the close handshake and
// the sending of synchronous messages.

#include <cstddef>
#include <string>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// The request-handling messages: what each needs and how it is answered.
struct RequestHandlingMessage {
  const char* name;
  const char* reply;
  size_t argument_count;  // exactly this many, all strings
  size_t request_id_index;
};

constexpr RequestHandlingMessage kRequestHandlingMessages[] = {
    {"setupRequestHandling", "setupRequestCompleted", 3, 2},
    {"modifyRequestHandling", "modifyRequestCompleted", 3, 2},
    {"startRequestHandling", "startRequestCompleted", 2, 1},
    {"stopRequestHandling", "stopRequestCompleted", 2, 1},
    {"removeRequestHandling", "removeRequestCompleted", 2, 1},
};

// The replies to synchronous messages and where each carries the request
// id.
struct SynchronousReply {
  const char* name;
  size_t request_id_index;
};

constexpr SynchronousReply kSynchronousReplies[] = {
    {"controlLookupCompleted", 5},
    {"automationIdLookupCompleted", 5},
    {"preAutomationScriptExecuteCompleted", 0},
    {"postAutomationScriptExecuteCompleted", 0},
};

const RequestHandlingMessage* FindRequestHandling(const std::string& name) {
  for (const RequestHandlingMessage& message : kRequestHandlingMessages) {
    if (name == message.name) return &message;
  }
  return nullptr;
}

const SynchronousReply* FindSynchronousReply(const std::string& name) {
  for (const SynchronousReply& reply : kSynchronousReplies) {
    if (name == reply.name) return &reply;
  }
  return nullptr;
}

bool HasStringArguments(CefRefPtr<CefListValue> args, size_t count) {
  if (!args || args->GetSize() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (args->GetType(i) != VTYPE_STRING) return false;
  }
  return true;
}

bool GetOptionalBool(CefRefPtr<CefListValue> args, size_t index) {
  return args && args->GetSize() > index && args->GetType(index) == VTYPE_BOOL &&
         args->GetBool(index);
}

// The frame's address up to and including its last '/'.
std::string BaseAddress(const std::string& url) {
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

}  // namespace

bool SkarnCefClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame,
                                              CefProcessId source_process,
                                              CefRefPtr<CefProcessMessage> message) {
  cef_runtime::MutexLock dispatch(&dispatch_mutex_);
  if (source_process != PID_RENDERER || !message || !message->IsValid()) return false;
  const std::string name = message->GetName().ToString();
  // Only the web application's own page speaks to the shell: a sub-frame
  // or another browser (a page the web application framed, DevTools) must
  // not reach the registry, the close handshake or the log.
  if (!frame || !frame->IsMain() || !IsMainBrowser(browser)) {
    LOG(WARNING) << "Process message ignored: not from the main browser's main frame. "
                    "message name = "
                 << name;
    return false;
  }
  CefRefPtr<CefListValue> args = message->GetArgumentList();

  if (const RequestHandlingMessage* handling = FindRequestHandling(name)) {
    bool success = false;
    if (!HasStringArguments(args, handling->argument_count) ||
        !DispatchRequestHandling(name, browser, args, &success)) {
      LOG(ERROR) << "Unknown process message received in browser process. message name = "
                 << name;
      return false;
    }
    const std::string request_id = args->GetString(handling->request_id_index).ToString();
    if (!request_id.empty()) {
      SendRequestHandlingReply(handling->reply, browser->GetMainFrame(),
                               args->GetString(0).ToString(), success, request_id);
    }
    return true;
  }
  if (FindSynchronousReply(name)) return DispatchSynchronousReply(name, message);

  if (name == "closeShell") {
    if (GetOptionalBool(args, 0)) RestartShell(GetOptionalBool(args, 1));
    CloseBrowser();
  } else if (name == "acknowledgeCloseRequest") {
    awaiting_close_ack_ = false;
  } else if (name == "webAppHasLoaded") {
    LOG(INFO) << "Web application has loaded.";
    SetWebAppLoaded(true);
    OpenTemplate(nullptr);
  } else if (name == "setShellCloseTimeout" && args && args->GetSize() == 1 &&
             args->GetType(0) == VTYPE_INT) {
    close_timeout_ms_ = args->GetInt(0);
  } else if (name == "requestDevToolsUrl") {
    CefString url;
    GetDevToolsUrl(url);
    CefRefPtr<CefProcessMessage> reply = CreateProcessMessage("requestDevToolsUrlCompleted");
    reply->GetArgumentList()->SetString(0, url);
    CefRefPtr<CefFrame> main_frame = browser->GetMainFrame();
    if (main_frame) main_frame->SendProcessMessage(PID_RENDERER, reply);
  } else if (name == "bringToFront") {
    BringToFront();
  } else if (name == "log") {
    DispatchLog(args);
  } else if (name == "flushBrowserLog") {
    core::FlushLog();
  } else {
    LOG(ERROR) << "Unknown process message received in browser process. message name = "
               << name;
    return false;
  }
  return true;
}

bool SkarnCefClient::DispatchRequestHandling(const std::string& name,
                                             CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefListValue> args, bool* success) {
  const std::string frame_name = args->GetString(0).ToString();
  if (name == "setupRequestHandling") {
    CefRefPtr<CefFrame> frame = browser->GetFrame(CefString(frame_name));
    const std::string url = frame ? frame->GetURL().ToString() : std::string();
    if (url.empty()) {
      *success = false;
      return true;
    }
    FrameRequestEntry entry;
    entry.frame_id = frame->GetIdentifier();
    entry.frame_name = frame_name;
    entry.local_folder = args->GetString(1).ToString();
    entry.base_url = BaseAddress(url);
    entry.active = false;
    *success = frame_registry_.AddFrame(entry);
  } else if (name == "modifyRequestHandling") {
    const std::string folder = args->GetString(1).ToString();
    *success = !folder.empty() && frame_registry_.ModifyDirectory(frame_name, folder);
  } else if (name == "startRequestHandling") {
    *success = frame_registry_.SetActive(frame_name, true);
  } else if (name == "stopRequestHandling") {
    *success = frame_registry_.SetActive(frame_name, false);
  } else if (name == "removeRequestHandling") {
    *success = frame_registry_.RemoveFrame(frame_name);
  } else {
    return false;
  }
  return true;
}

void SkarnCefClient::SendRequestHandlingReply(const char* reply_name, CefRefPtr<CefFrame> frame,
                                              const std::string& frame_name, bool success,
                                              const std::string& request_id) {
  if (!frame) return;
  CefRefPtr<CefProcessMessage> reply = CreateProcessMessage(reply_name);
  CefRefPtr<CefListValue> reply_args = reply->GetArgumentList();
  reply_args->SetString(0, frame_name);
  reply_args->SetBool(1, success);
  reply_args->SetString(2, request_id);
  frame->SendProcessMessage(PID_RENDERER, reply);
}

bool SkarnCefClient::DispatchSynchronousReply(const std::string& name,
                                              CefRefPtr<CefProcessMessage> message) {
  const SynchronousReply* reply = FindSynchronousReply(name);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  // A reply that carries no id (no argument list, too few arguments, or
  // another type there) matches no waiter.
  const bool has_id = args && args->GetSize() > reply->request_id_index &&
                      args->GetType(reply->request_id_index) == VTYPE_INT;
  if (has_id) {
    const int request_id = args->GetInt(reply->request_id_index);
    cef_runtime::RecursiveMutexLock lock(&waiter_mutex_);
    for (SynchronousIPCMessage* waiter : waiters_) {
      if (waiter->request_id() == request_id) {
        waiter->SetReply(message);
        return true;
      }
    }
  }
  LOG(ERROR) << "Unknown synchronous IPC response received. Message type=" << name;
  return true;
}

void SkarnCefClient::DispatchLog(CefRefPtr<CefListValue> args) {
  const std::string level = args ? args->GetString(0).ToString() : std::string();
  // The page's text, one line whatever it holds.
  const std::string text =
      core::EscapeForLog(args ? args->GetString(1).ToString() : std::string());
  if (level == "fatal") {
    LOG(FATAL) << text;
  } else if (level == "error") {
    LOG(ERROR) << text;
  } else if (level == "warning") {
    LOG(WARNING) << text;
  } else if (level == "info") {
    LOG(INFO) << text;
  } else {
    LOG(ERROR) << "Unknown web app logging level: " << core::EscapeForLog(level);
    LOG(WARNING) << text;
  }
}

// ---- Close handshake ----

bool SkarnCefClient::RequestClose() {
  if (closing_) return false;
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // Nothing to ask before the main browser exists: the window may go.
  if (!main_browser_) return false;
  CefRefPtr<CefFrame> frame = main_browser_->GetMainFrame();
  if (frame) frame->SendProcessMessage(PID_RENDERER, CreateProcessMessage("requestClose"));
  awaiting_close_ack_ = true;
  PostDelayedTask(CefCreateClosureTask(base::BindOnce(&SkarnCefClient::OnCloseAckTimeout, this)),
                  close_timeout_ms_.load());
  return true;
}

void SkarnCefClient::OnCloseAckTimeout() {
  if (awaiting_close_ack_.exchange(false)) {
    LOG(WARNING) << "Timed out waiting for close acknowledgment. Forcing browser close.";
    CloseBrowser();
  }
}

void SkarnCefClient::CloseBrowser() {
  if (closing_) return;
  CefRefPtr<CefBrowser> browser = GetMainBrowser();
  if (browser) browser->GetHost()->CloseBrowser(false);
}

// ---- Synchronous messages ----

bool SkarnCefClient::SendSynchronousMessage(SynchronousIPCMessage* message) {
  if (!message || !message->request()) return false;
  CefRefPtr<CefProcessMessage> request = message->request();
  if (CurrentlyOn(TID_UI)) {
    LOG(ERROR) << "Synchronous IPC message sent on the UI thread, where its reply could never "
                  "arrive. Message type="
               << request->GetName().ToString();
    message->Fail();
    return false;
  }
  CefRefPtr<CefListValue> args = request->GetArgumentList();
  args->SetInt(args->GetSize(), message->request_id());

  cef_runtime::RecursiveMutexLock waiters(&waiter_mutex_);
  CefRefPtr<CefBrowser> browser = GetMainBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame) {
    LOG(ERROR) << "Synchronous IPC message sent without a main browser. Message type="
               << request->GetName().ToString();
    message->Fail();
    return false;
  }
  waiters_.push_back(message);
  // Sent while the waiter list is held, so the reply cannot be matched
  // before its waiter is listed.
  frame->SendProcessMessage(PID_RENDERER, request);
  return true;
}

bool SkarnCefClient::ExchangeSynchronousMessage(SynchronousIPCMessage* message) {
  // Off the waiter list however the exchange ends, before the caller may
  // destroy the message.
  class Listed {
   public:
    Listed(SkarnCefClient* client, SynchronousIPCMessage* message)
        : client_(client), message_(message) {}
    ~Listed() { client_->RemoveSynchronousMessage(message_); }

   private:
    SkarnCefClient* const client_;
    SynchronousIPCMessage* const message_;
  } listed(this, message);
  const bool sent = SendSynchronousMessage(message);
  // A message that could not be sent is already failed: Wait returns.
  if (message) message->Wait();
  return sent;
}

void SkarnCefClient::FailSynchronousWaiters() {
  cef_runtime::RecursiveMutexLock lock(&waiter_mutex_);
  for (SynchronousIPCMessage* waiter : waiters_) waiter->Fail();
}

void SkarnCefClient::RemoveSynchronousMessage(SynchronousIPCMessage* message) {
  if (!message) return;
  cef_runtime::RecursiveMutexLock lock(&waiter_mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (*it == message) {
      waiters_.erase(it);
      return;
    }
  }
}

}  // namespace cef_objects
}  // namespace lwv_shell
