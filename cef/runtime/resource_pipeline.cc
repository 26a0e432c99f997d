#include "runtime/resource_pipeline.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/ascii.h"
#include "runtime/browser_threads.h"
#include "runtime/mutex.h"
#include "runtime/request_impl.h"
#include "runtime/response_impl.h"

namespace cef_runtime {
namespace {

// The most the pipeline asks a handler for in one Read.
constexpr int kReadBufferSize = 64 * 1024;

// How the pipeline reads a request's Range header, as the browser's network
// stack does.
struct RangeRequest {
  // A header in bytes that the browser would refuse: the load fails.
  bool refused = false;
  // The first byte of a single "bytes=N-[M]" range, which the handler skips
  // before its headers; 0 for no header, several ranges, a suffix range
  // ("bytes=-N") or another unit (left to the handler to answer).
  int64_t skip = 0;
};


// Decimal digits only, within int64; false for anything else.
bool ParsePosition(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (result > (INT64_MAX - (c - '0')) / 10) return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

// The unit "bytes" (any letter case) directly followed by '=', then
// comma-separated "first-[last]" or "-suffix" pieces of digits, blanks
// around each part; an end below its start or a zero suffix refuses the
// whole header. Unlike the browser, blanks between the unit and '=' are
// refused too: handlers that read the list from right after "bytes=" would
// take a different start than the one skipped to.
RangeRequest ReadRangeHeader(const std::string& header) {
  RangeRequest result;
  const std::string text = TrimAscii(header);
  if (text.empty() || !StartsWithIgnoreCaseAscii(text, "bytes")) return result;
  const size_t equals = text.find('=');
  if (equals != 5) {
    result.refused = true;
    return result;
  }
  int ranges = 0;
  int64_t first_start = -1;
  size_t start = equals + 1;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string piece = TrimAscii(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    const size_t dash = piece.find('-');
    if (dash == std::string::npos) {
      result.refused = true;
      return result;
    }
    const std::string first_text = TrimAscii(piece.substr(0, dash));
    const std::string last_text = TrimAscii(piece.substr(dash + 1));
    int64_t first = -1;
    int64_t last = -1;
    if ((!first_text.empty() && !ParsePosition(first_text, &first)) ||
        (!last_text.empty() && !ParsePosition(last_text, &last)) ||
        (first_text.empty() && last <= 0) ||  // "-" and "-0"
        (first >= 0 && last >= 0 && last < first)) {
      result.refused = true;
      return result;
    }
    if (++ranges == 1) first_start = first;
  }
  if (ranges == 0) {
    result.refused = true;
    return result;
  }
  if (ranges == 1 && first_start > 0) result.skip = first_start;
  return result;
}

// A handler's error code as the layer's type; codes the type cannot hold
// become ERR_FAILED.
cef_errorcode_t ErrorFromCode(int code) {
  return code < 0 && code > -512 ? static_cast<cef_errorcode_t>(code) : ERR_FAILED;
}

class LoadImpl;

// The load whose client is in OnData on this thread.
thread_local LoadImpl* g_delivering = nullptr;

// Every load that has not ended, so shutdown can end the ones whose next
// step (a posted Begin, callback result or cancel) will never run.
struct LiveLoads {
  Mutex mutex;
  std::map<LoadImpl*, CefRefPtr<LoadImpl>> loads ABSL_GUARDED_BY(mutex);
};

LiveLoads& GetLiveLoads() {
  static LiveLoads* live = new LiveLoads();
  return *live;
}

class LoadImpl : public ResourceLoad {
 public:
  LoadImpl(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request,
           CefRefPtr<ResourceLoadClient> client)
      : handler_(handler), request_(CopyRequestReadOnly(request)), client_(client) {}

  void Cancel() override {
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&LoadImpl::CancelOnIO, this)));
  }

  void Begin();

  void Pause() override { paused_ = true; }
  void Resume() override {
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&LoadImpl::ResumeOnIO, this)));
  }

  // On TID_IO at shutdown.
  void AbortAtShutdown() {
    if (state_ != State::kDone) Complete(ERR_ABORTED);
  }

  // Results of the handler's callbacks, on TID_IO. `seq` identifies the
  // wait the callback was made for; results of other waits are ignored.
  void OnOpenResult(int seq, bool proceed);
  void OnSkipResult(int seq, int64_t bytes_skipped);
  void OnReadResult(int seq, int bytes_read);
  void ReadMore();

 private:
  enum class State { kIdle, kWaitOpen, kWaitSkip, kWaitRead, kPaused, kDone };

  // Makes the next wait current and returns its id.
  int Wait(State state) {
    state_ = state;
    return ++seq_;
  }
  bool IsCurrent(State state, int seq) const { return state_ == state && seq_ == seq; }

  void CancelOnIO() {
    if (state_ != State::kDone) Complete(ERR_ABORTED);
  }

  void ResumeOnIO() {
    if (!paused_) return;
    paused_ = false;
    if (state_ == State::kPaused) {
      state_ = State::kIdle;
      ReadMore();
    }
  }

  void AfterOpen();
  void Skip();
  void Headers();
  void Deliver(const char* data, int bytes);
  void PostReadMore() {
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&LoadImpl::ReadMore, this)));
  }
  void Complete(cef_errorcode_t error);

  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefRequest> request_;
  CefRefPtr<ResourceLoadClient> client_;
  State state_ = State::kIdle;
  int seq_ = 0;
  bool opened_ = false;  // the handler has been asked to Open
  int64_t range_skip_ = 0;  // where a single byte range starts
  int64_t skip_left_ = 0;
  int64_t body_left_ = -1;  // -1: until the handler reports the end
  BodyLender* lender_ = nullptr;  // the handler, when it lends its bytes
  std::vector<char> buffer_;      // what Read fills otherwise
  bool paused_ = false;  // TID_IO: the client asked to wait (Pause)

  IMPLEMENT_REFCOUNTING(LoadImpl);
};

// One-shot callbacks: the first Continue or Cancel posts the result to
// TID_IO; later calls do nothing.
class OpenCallback : public CefCallback {
 public:
  OpenCallback(CefRefPtr<LoadImpl> load, int seq) : load_(load), seq_(seq) {}
  void Continue() override { Post(true); }
  void Cancel() override { Post(false); }

 private:
  void Post(bool proceed) {
    if (used_.exchange(true)) return;
    CefPostTask(TID_IO, CefCreateClosureTask(
                            base::BindOnce(&LoadImpl::OnOpenResult, load_, seq_, proceed)));
  }
  CefRefPtr<LoadImpl> load_;
  const int seq_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(OpenCallback);
};

// Forwards the first Continue(value) to `Method` on TID_IO.
template <class Interface, typename Value, void (LoadImpl::*Method)(int, Value)>
class ResultCallback : public Interface {
 public:
  ResultCallback(CefRefPtr<LoadImpl> load, int seq) : load_(load), seq_(seq) {}
  void Continue(Value value) override {
    if (used_.exchange(true)) return;
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(Method, load_, seq_, value)));
  }

 private:
  CefRefPtr<LoadImpl> load_;  // keeps the read buffer alive
  const int seq_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(ResultCallback);
};

using SkipCallback =
    ResultCallback<CefResourceSkipCallback, int64_t, &LoadImpl::OnSkipResult>;
using ReadCallback = ResultCallback<CefResourceReadCallback, int, &LoadImpl::OnReadResult>;

void LoadImpl::Begin() {
  if (state_ != State::kIdle) return;  // cancelled before it began
  // The browser refuses a malformed range before any handler sees it.
  const RangeRequest range = ReadRangeHeader(request_->GetHeaderByName("Range").ToString());
  if (range.refused) {
    Complete(ERR_REQUEST_RANGE_NOT_SATISFIABLE);
    return;
  }
  range_skip_ = range.skip;
  const int seq = Wait(State::kWaitOpen);
  opened_ = true;
  bool handle_request = false;
  if (!handler_->Open(request_, handle_request, new OpenCallback(this, seq))) {
    Complete(ERR_ABORTED);
    return;
  }
  if (handle_request) AfterOpen();  // otherwise the callback resumes
}

void LoadImpl::OnOpenResult(int seq, bool proceed) {
  if (!IsCurrent(State::kWaitOpen, seq)) return;
  if (proceed) {
    AfterOpen();
  } else {
    Complete(ERR_ABORTED);
  }
}

void LoadImpl::AfterOpen() {
  skip_left_ = range_skip_;
  if (skip_left_ > 0) {
    Skip();
  } else {
    Headers();
  }
}

void LoadImpl::Skip() {
  while (skip_left_ > 0) {
    const int seq = Wait(State::kWaitSkip);
    int64_t skipped = 0;
    const bool ok = handler_->Skip(skip_left_, skipped, new SkipCallback(this, seq));
    if (ok && skipped == 0) return;  // the callback resumes
    if (!ok || skipped < 0 || skipped > skip_left_) {
      Complete(ERR_REQUEST_RANGE_NOT_SATISFIABLE);
      return;
    }
    skip_left_ -= skipped;
  }
  Headers();
}

void LoadImpl::OnSkipResult(int seq, int64_t bytes_skipped) {
  if (!IsCurrent(State::kWaitSkip, seq)) return;
  if (bytes_skipped <= 0 || bytes_skipped > skip_left_) {
    Complete(ERR_REQUEST_RANGE_NOT_SATISFIABLE);
    return;
  }
  skip_left_ -= bytes_skipped;
  Skip();
}

void LoadImpl::Headers() {
  state_ = State::kIdle;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  CefString redirect_url;
  handler_->GetResponseHeaders(response, length, redirect_url);
  SetResponseReadOnly(response);
  if (response->GetError() != ERR_NONE) {
    Complete(response->GetError());
    return;
  }
  client_->OnResponseStarted(response, length < 0 ? -1 : length, redirect_url);
  if (!redirect_url.empty() || length == 0) {
    Complete(ERR_NONE);
    return;
  }
  body_left_ = length < 0 ? -1 : length;
  lender_ = dynamic_cast<BodyLender*>(handler_.get());
  if (!lender_) buffer_.resize(kReadBufferSize);
  ReadMore();
}

void LoadImpl::ReadMore() {
  if (state_ != State::kIdle) return;
  int to_read = kReadBufferSize;
  if (body_left_ >= 0) to_read = static_cast<int>(std::min<int64_t>(to_read, body_left_));
  int bytes_read = 0;
  const char* data = buffer_.data();
  const int seq = Wait(State::kWaitRead);
  const bool ok = lender_ ? lender_->Lend(&data, to_read, bytes_read, new ReadCallback(this, seq))
                          : handler_->Read(buffer_.data(), to_read, bytes_read,
                                           new ReadCallback(this, seq));
  if (ok && bytes_read == 0) return;  // the callback resumes
  // A negative count is an error even when the handler returned true: it
  // must never reach the client as a length.
  if (bytes_read < 0) {
    Complete(ErrorFromCode(bytes_read));
  } else if (!ok) {
    Complete(ERR_NONE);
  } else if (bytes_read > to_read || !data) {
    Complete(ERR_FAILED);
  } else {
    Deliver(data, bytes_read);
  }
}

void LoadImpl::OnReadResult(int seq, int bytes_read) {
  if (!IsCurrent(State::kWaitRead, seq)) return;
  if (bytes_read < 0) {
    Complete(ErrorFromCode(bytes_read));
  } else if (bytes_read == 0) {
    Complete(ERR_NONE);
  } else if (lender_) {
    // The bytes are ready: they are borrowed with the next Lend.
    state_ = State::kIdle;
    ReadMore();
  } else if (bytes_read > static_cast<int>(buffer_.size()) ||
             (body_left_ >= 0 && bytes_read > body_left_)) {
    Complete(ERR_FAILED);
  } else {
    Deliver(buffer_.data(), bytes_read);
  }
}

void LoadImpl::Deliver(const char* data, int bytes) {
  state_ = State::kIdle;
  g_delivering = this;
  client_->OnData(data, static_cast<size_t>(bytes));
  g_delivering = nullptr;
  if (state_ != State::kIdle) return;  // cancelled during OnData
  if (body_left_ >= 0) {
    body_left_ -= bytes;
    if (body_left_ == 0) {
      Complete(ERR_NONE);
      return;
    }
  }
  if (paused_) {
    state_ = State::kPaused;  // ResumeOnIO reads on
    return;
  }
  // One piece per task, so a long body does not hold the IO thread.
  PostReadMore();
}

void LoadImpl::Complete(cef_errorcode_t error) {
  state_ = State::kDone;
  CefRefPtr<LoadImpl> self;
  {
    LiveLoads& live = GetLiveLoads();
    MutexLock lock(&live.mutex);
    auto found = live.loads.find(this);
    // Released after the lock: `this` may be the last reference.
    if (found != live.loads.end()) self.swap(found->second);
    if (found != live.loads.end()) live.loads.erase(found);
  }
  CefRefPtr<CefResourceHandler> handler;
  handler.swap(handler_);
  CefRefPtr<ResourceLoadClient> client;
  client.swap(client_);
  if (error != ERR_NONE && opened_) handler->Cancel();
  client->OnComplete(error);
}

// TID_IO's shutdown hook: the handler is cancelled and the client told, as
// for any other cancel, so neither waits for a task that was dropped.
void AbortLiveLoads() {
  std::map<LoadImpl*, CefRefPtr<LoadImpl>> loads;
  {
    LiveLoads& live = GetLiveLoads();
    MutexLock lock(&live.mutex);
    loads.swap(live.loads);
  }
  for (const auto& entry : loads) entry.second->AbortAtShutdown();
}

}  // namespace

CefRefPtr<ResourceLoad> ResourceLoad::Delivering() { return g_delivering; }

CefRefPtr<ResourceLoad> ResourceLoad::Start(CefRefPtr<CefResourceHandler> handler,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<ResourceLoadClient> client) {
  if (!handler || !request || !client) return nullptr;
  CefRefPtr<LoadImpl> load = new LoadImpl(handler, request, client);
  BrowserThreads::AddShutdownHook(TID_IO, &AbortLiveLoads);
  {
    LiveLoads& live = GetLiveLoads();
    MutexLock lock(&live.mutex);
    live.loads.emplace(load.get(), load);
  }
  if (!CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&LoadImpl::Begin, load)))) {
    LiveLoads& live = GetLiveLoads();
    MutexLock lock(&live.mutex);
    live.loads.erase(load.get());
    return nullptr;
  }
  return load;
}

}  // namespace cef_runtime
