/*
 * Implements the CefFrame view of one engine frame. The browser, id and parent are fixed at
 * construction, and the engine's reports then update the name and URL through SetUrl and SetName
 * until Invalidate marks the frame dead. Once the frame is invalid, GetName and GetURL return
 * empty strings, and LoadURL, ExecuteJavaScript and SendProcessMessage do nothing. While it is
 * valid, commands go to the engine keyed by the browser's id and this frame's id.
 */
#include "runtime/frame_impl.h"

#include <utility>

#include "runtime/browser_impl.h"
#include "runtime/process_message_router.h"

namespace cef_runtime {

FrameImpl::FrameImpl(CefRefPtr<BrowserImpl> browser, FrameId id, FrameId parent, std::string name)
    : browser_(browser), id_(id), parent_(parent), name_(std::move(name)) {}

void FrameImpl::SetUrl(const std::string& url) {
  MutexLock lock(&mutex_);
  url_ = url;
}

void FrameImpl::SetName(const std::string& name) {
  MutexLock lock(&mutex_);
  name_ = name;
}

void FrameImpl::Invalidate() {
  MutexLock lock(&mutex_);
  valid_ = false;
}

bool FrameImpl::IsValid() {
  MutexLock lock(&mutex_);
  return valid_;
}

// A parent id of 0 marks the main frame. GetParent keeps the same rule and returns null there
// instead of asking the browser.
bool FrameImpl::IsMain() { return parent_ == 0; }

int64_t FrameImpl::GetIdentifier() { return id_; }

CefString FrameImpl::GetName() {
  MutexLock lock(&mutex_);
  return valid_ ? name_ : std::string();
}

CefString FrameImpl::GetURL() {
  MutexLock lock(&mutex_);
  return valid_ ? url_ : std::string();
}

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  return parent_ == 0 ? nullptr : browser_->GetFrame(parent_);
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_.get(); }

void FrameImpl::LoadURL(const CefString& url) {
  std::shared_ptr<Engine> engine = GetEngine();
  if (engine && IsValid()) engine->LoadUrl(browser_->id(), id_, url.ToString());
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                  int start_line) {
  std::shared_ptr<Engine> engine = GetEngine();
  if (engine && IsValid()) {
    engine->ExecuteJavaScript(browser_->id(), id_, code.ToString(), script_url.ToString(),
                              start_line);
  }
}

void FrameImpl::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
  if (!IsValid()) return;
  RouteProcessMessage(this, target_process, message);
}

}  // namespace cef_runtime
