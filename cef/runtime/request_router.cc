#include "runtime/request_router.h"

#include <map>
#include <memory>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_client.h"
#include "include/cef_response.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/browser_impl.h"
#include "runtime/frame_impl.h"
#include "runtime/layer_log.h"
#include "runtime/mutex.h"
#include "runtime/request_impl.h"
#include "runtime/resource_pipeline.h"

namespace cef_runtime {

namespace {

// One request on its way: shared by the steps, the pipeline's client and
// the table below, so a cancel reaches whichever step it is in.
struct Routed {
  explicit Routed(PageRequest r) : request(std::move(r)) {}
  PageRequest request;
  Mutex mutex;
  bool cancelled ABSL_GUARDED_BY(mutex) = false;
  // A first outcome went to the responder.
  bool answered ABSL_GUARDED_BY(mutex) = false;
  CefRefPtr<ResourceLoad> load ABSL_GUARDED_BY(mutex);
};

struct Table {
  Mutex mutex;
  std::map<uint64_t, std::shared_ptr<Routed>> routed ABSL_GUARDED_BY(mutex);
};

Table& GetTable() {
  static Table* table = new Table();
  return *table;
}

void Forget(const std::shared_ptr<Routed>& routed) {
  Table& t = GetTable();
  MutexLock lock(&t.mutex);
  auto found = t.routed.find(routed->request.id);
  if (found != t.routed.end() && found->second == routed) t.routed.erase(found);
}

// Claims the right to give the first outcome; false when cancelled or
// already answered.
bool Claim(const std::shared_ptr<Routed>& routed) {
  MutexLock lock(&routed->mutex);
  if (routed->cancelled || routed->answered) return false;
  routed->answered = true;
  return true;
}

void Fail(const std::shared_ptr<Routed>& routed, cef_errorcode_t error) {
  if (Claim(routed)) routed->request.responder->Fail(error);
  Forget(routed);
}

void ContinueToNetwork(const std::shared_ptr<Routed>& routed) {
  if (Claim(routed)) routed->request.responder->ContinueToNetwork();
  Forget(routed);
}

// The pipeline's outcome, handed on to the engine.
class ResponderClient : public ResourceLoadClient {
 public:
  explicit ResponderClient(std::shared_ptr<Routed> routed) : routed_(std::move(routed)) {}

  void OnResponseStarted(CefRefPtr<CefResponse> response, int64_t response_length,
                         const CefString& redirect_url) override {
    responded_ = true;
    routed_->request.responder->Respond(response, response_length, redirect_url.ToString());
  }
  void OnData(const void* data, size_t length) override {
    routed_->request.responder->Data(data, length);
  }
  void OnComplete(cef_errorcode_t error) override {
    if (responded_) {
      routed_->request.responder->Complete(error);
    } else {
      routed_->request.responder->Fail(error == ERR_NONE ? ERR_FAILED : error);
    }
    Forget(routed_);
  }

 private:
  std::shared_ptr<Routed> routed_;
  bool responded_ = false;  // TID_IO only
  IMPLEMENT_REFCOUNTING(ResponderClient);
};

// TID_IO: who answers.
void Dispatch(std::shared_ptr<Routed> routed) {
  const PageRequest& r = routed->request;
  CefRefPtr<BrowserImpl> browser = BrowserImpl::FromId(r.browser);
  if (!browser || !browser->IsValid()) {
    Fail(routed, ERR_ABORTED);
    return;
  }
  CefRefPtr<CefFrame> frame = browser->FrameOrMain(r.frame).get();
  CefRefPtr<CefResourceHandler> handler;
  if (CefRefPtr<CefRequestHandler> requests = browser->RequestHandler()) {
    bool disable_default_handling = false;
    CefRefPtr<CefResourceRequestHandler> resources = requests->GetResourceRequestHandler(
        browser.get(), frame, r.request, r.is_navigation, false, r.initiator,
        disable_default_handling);
    if (resources) handler = resources->GetResourceHandler(browser.get(), frame, r.request);
  }
  if (!handler) {
    ContinueToNetwork(routed);
    return;
  }
  if (r.is_redirect) {
    // What the embedder answers itself is its own, never the end of a
    // redirect: any server the page loads from could send the page there
    // (a method and body kept), as if the page had asked.
    // A navigation is aborted (its frame keeps its document); anything
    // else is answered 403 with no body, which the page hears of.
    LayerLog(LOGSEVERITY_WARNING, "Refused a redirect to an address the embedder answers: " +
                                      r.request->GetURL().ToString());
    if (r.is_navigation) {
      Fail(routed, ERR_ABORTED);
      return;
    }
    if (Claim(routed)) {
      CefRefPtr<CefResponse> refused = CefResponse::Create();
      refused->SetStatus(403);
      refused->SetStatusText("Forbidden");
      routed->request.responder->Respond(refused, 0, std::string());
      routed->request.responder->Complete(ERR_NONE);
    }
    Forget(routed);
    return;
  }
  if (!Claim(routed)) {
    Forget(routed);
    return;
  }
  CefRefPtr<ResourceLoad> load =
      ResourceLoad::Start(handler, r.request, new ResponderClient(routed));
  if (!load) {
    routed->request.responder->Fail(ERR_ABORTED);
    Forget(routed);
    return;
  }
  bool cancelled;
  {
    MutexLock lock(&routed->mutex);
    routed->load = load;
    cancelled = routed->cancelled;
  }
  if (cancelled) load->Cancel();
}

// TID_UI: a navigation's first stop.
void AskBeforeBrowse(std::shared_ptr<Routed> routed) {
  const PageRequest& r = routed->request;
  CefRefPtr<BrowserImpl> browser = BrowserImpl::FromId(r.browser);
  if (!browser || !browser->IsValid()) {
    Fail(routed, ERR_ABORTED);
    return;
  }
  if (CefRefPtr<CefRequestHandler> requests = browser->RequestHandler()) {
    CefRefPtr<CefFrame> frame = browser->FrameOrMain(r.frame).get();
    if (requests->OnBeforeBrowse(browser.get(), frame, CopyRequestReadOnly(r.request),
                                 r.user_gesture, r.is_redirect)) {
      Fail(routed, ERR_ABORTED);
      return;
    }
  }
  if (!CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&Dispatch, routed)))) {
    Fail(routed, ERR_ABORTED);
  }
}

}  // namespace

void RouteRequest(PageRequest request) {
  if (!request.responder) return;
  if (!request.request) {
    request.responder->Fail(ERR_FAILED);
    return;
  }
  auto routed = std::make_shared<Routed>(std::move(request));
  {
    Table& t = GetTable();
    MutexLock lock(&t.mutex);
    t.routed[routed->request.id] = routed;
  }
  const bool navigation = routed->request.is_navigation;
  bool posted = navigation
                    ? CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(&AskBeforeBrowse,
                                                                              routed)))
                    : CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&Dispatch, routed)));
  if (!posted) Fail(routed, ERR_ABORTED);
}

void CancelRoutedRequest(uint64_t request_id) {
  std::shared_ptr<Routed> routed;
  {
    Table& t = GetTable();
    MutexLock lock(&t.mutex);
    auto found = t.routed.find(request_id);
    if (found == t.routed.end()) return;
    routed = found->second;
    t.routed.erase(found);
  }
  CefRefPtr<ResourceLoad> load;
  bool answer_now;
  {
    MutexLock lock(&routed->mutex);
    routed->cancelled = true;
    load = routed->load;
    answer_now = !routed->answered;
    routed->answered = true;
  }
  if (load) {
    load->Cancel();  // the pipeline's OnComplete tells the responder
  } else if (answer_now) {
    routed->request.responder->Fail(ERR_ABORTED);
  }
}

}  // namespace cef_runtime
