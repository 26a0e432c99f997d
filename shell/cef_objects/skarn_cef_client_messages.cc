// The browser client's process-message dispatcher, the close handshake and
// the sending of synchronous messages.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// The frame's address up to and including its last '/'.
std::string BaseAddress(const std::string& url) {
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

// The sub-frame of `browser` that the application means by `name`, or null
// (with the reason logged). Any page's frame may take any name, and the
// first frame of a name another frame also bears may be a hostile page's
// that took it first: the name must name one frame only, and not the main
// frame.
CefRefPtr<CefFrame> FindRegistrableFrame(CefRefPtr<CefBrowser> browser,
                                         const std::string& name) {
  std::vector<CefString> names;
  browser->GetFrameNames(names);
  const auto named = std::count_if(names.begin(), names.end(), [&](const CefString& frame_name) {
    return frame_name.ToString() == name;
  });
  if (named != 1) {
    // No frame of that name is an ordinary failure; more than one is not.
    if (named > 1) {
      LOG(ERROR) << "Refused to setup frame request handling: " << named
                 << " frames are named " << core::EscapeForLog(name);
    }
    return nullptr;
  }
  CefRefPtr<CefFrame> frame = browser->GetFrame(CefString(name));
  if (frame && frame->IsMain()) {
    LOG(ERROR) << "Refused to setup frame request handling for the main frame. frame name = "
               << core::EscapeForLog(name);
    return nullptr;
  }
  return frame;
}

// The reply to a request-handling call: the frame name and the request id
// as received, and whether the registry operation succeeded.
void ReplyOutcome(const BrowserCall& call, bool succeeded) {
  if (!call.reply) return;
  call.reply->SetString(OutcomeArguments::kSubject, call.arguments->GetString(0));
  call.reply->SetBool(OutcomeArguments::kSucceeded, succeeded);
  call.reply->SetString(OutcomeArguments::kRequestId,
                        call.arguments->GetString(static_cast<size_t>(call.entry->request_id)));
}

// The levels of the page's log messages, exactly as the page writes them.
struct PageLogLevel {
  const char* name;
  core::LogSeverity severity;
};
constexpr PageLogLevel kPageLogLevels[] = {
    {"fatal", core::FATAL},
    {"error", core::ERROR},
    {"warning", core::WARNING},
    {"info", core::INFO},
};

bool GetOptionalBool(CefRefPtr<CefListValue> args, size_t index) {
  return args->GetSize() > index && args->GetType(index) == VTYPE_BOOL && args->GetBool(index);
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
  const ShellMessage* entry = ShellMessages::Receive(name, MessageDirection::kToBrowser, args);
  if (!entry || !entry->on_browser) {
    LOG(ERROR) << "Unknown process message received in browser process. message name = "
               << name;
    return false;
  }
  BrowserCall call{entry, browser, message, args ? args : CefListValue::Create(), nullptr};
  CefRefPtr<CefProcessMessage> reply =
      ShellMessages::Replies(*entry, call.arguments) ? CreateProcessMessage(entry->reply) : nullptr;
  if (reply) call.reply = reply->GetArgumentList();
  (this->*entry->on_browser)(call);
  CefRefPtr<CefFrame> main_frame = reply ? browser->GetMainFrame() : nullptr;
  if (main_frame) main_frame->SendProcessMessage(PID_RENDERER, reply);
  return true;
}

// ---- Handlers of the page's messages ----

void SkarnCefClient::HandleSetupRequestHandling(const BrowserCall& call) {
  const std::string frame_name = call.arguments->GetString(0).ToString();
  CefRefPtr<CefFrame> frame = FindRegistrableFrame(call.browser, frame_name);
  const std::string url = frame ? frame->GetURL().ToString() : std::string();
  if (url.empty()) {
    ReplyOutcome(call, false);
    return;
  }
  FrameRequestEntry entry;
  entry.frame_id = frame->GetIdentifier();
  entry.frame_name = frame_name;
  entry.local_folder = call.arguments->GetString(1).ToString();
  entry.base_url = BaseAddress(url);
  entry.active = false;
  ReplyOutcome(call, frame_registry_.AddFrame(entry));
}

void SkarnCefClient::HandleModifyRequestHandling(const BrowserCall& call) {
  const std::string folder = call.arguments->GetString(1).ToString();
  ReplyOutcome(call, !folder.empty() && frame_registry_.ModifyDirectory(
                                            call.arguments->GetString(0).ToString(), folder));
}

void SkarnCefClient::HandleStartRequestHandling(const BrowserCall& call) {
  ReplyOutcome(call, frame_registry_.SetActive(call.arguments->GetString(0).ToString(), true));
}

void SkarnCefClient::HandleStopRequestHandling(const BrowserCall& call) {
  ReplyOutcome(call, frame_registry_.SetActive(call.arguments->GetString(0).ToString(), false));
}

void SkarnCefClient::HandleRemoveRequestHandling(const BrowserCall& call) {
  ReplyOutcome(call, frame_registry_.RemoveFrame(call.arguments->GetString(0).ToString()));
}

void SkarnCefClient::HandleCloseShell(const BrowserCall& call) {
  if (GetOptionalBool(call.arguments, 0)) RestartShell(GetOptionalBool(call.arguments, 1));
  CloseBrowser();
}

void SkarnCefClient::HandleAcknowledgeCloseRequest(const BrowserCall& /*call*/) {
  awaiting_close_ack_ = false;
}

void SkarnCefClient::HandleWebAppHasLoaded(const BrowserCall& /*call*/) {
  LOG(INFO) << "Web application has loaded.";
  SetWebAppLoaded(true);
  OpenTemplate(nullptr);
}

void SkarnCefClient::HandleSetShellCloseTimeout(const BrowserCall& call) {
  close_timeout_ms_ = call.arguments->GetInt(0);
}

void SkarnCefClient::HandleBringToFront(const BrowserCall& /*call*/) { BringToFront(); }

void SkarnCefClient::HandleRequestDevToolsUrl(const BrowserCall& call) {
  CefString url;
  GetDevToolsUrl(url);
  if (call.reply) call.reply->SetString(0, url);
}

void SkarnCefClient::HandleFlushBrowserLog(const BrowserCall& /*call*/) { core::FlushLog(); }

void SkarnCefClient::HandleSynchronousReply(const BrowserCall& call) {
  const size_t index = static_cast<size_t>(call.entry->request_id);
  // A reply that carries no id (too few arguments, or another type there)
  // matches no waiter.
  if (call.arguments->GetSize() > index && call.arguments->GetType(index) == VTYPE_INT) {
    const int request_id = call.arguments->GetInt(index);
    cef_runtime::RecursiveMutexLock lock(&waiter_mutex_);
    for (SynchronousIPCMessage* waiter : waiters_) {
      if (waiter->request_id() == request_id) {
        waiter->SetReply(call.message);
        return;
      }
    }
  }
  LOG(ERROR) << "Unknown synchronous IPC response received. Message type=" << call.entry->name;
}

void SkarnCefClient::HandleLog(const BrowserCall& call) {
  const std::string level = call.arguments->GetString(0).ToString();
  // The page's text, one line whatever it holds.
  const std::string text = core::EscapeForLog(call.arguments->GetString(1).ToString());
  for (const PageLogLevel& known : kPageLogLevels) {
    if (level == known.name) {
      core::LogMessage(__FILE__, __LINE__, known.severity).stream() << text;
      return;
    }
  }
  LOG(ERROR) << "Unknown web app logging level: " << core::EscapeForLog(level);
  LOG(WARNING) << text;
}

// ---- Close handshake ----

bool SkarnCefClient::RequestClose() {
  if (closing_) return false;
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // Nothing to ask before the main browser exists: the window may go.
  if (!main_browser_) return false;
  CefRefPtr<CefFrame> frame = main_browser_->GetMainFrame();
  if (frame) {
    frame->SendProcessMessage(PID_RENDERER, CreateProcessMessage(ShellMessages::kRequestClose));
  }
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
