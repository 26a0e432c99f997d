#include "runtime/resource_pipeline.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/request_impl.h"
#include "runtime/response_impl.h"

namespace cef_runtime {
namespace {

// The most the pipeline asks a handler for in one Read.
constexpr int kReadBufferSize = 64 * 1024;

// The first byte of a single "bytes=N-[M]" range, or 0 when the header is
// absent or anything else.
int64_t RangeStart(const std::string& header) {
  std::string text;
  for (char c : header) {
    if (c != ' ' && c != '\t') text.push_back(c);
  }
  if (text.size() < 8 || text.compare(0, 6, "bytes=") != 0) return 0;
  const size_t dash = text.find('-', 6);
  if (dash == std::string::npos || dash == 6) return 0;
  int64_t first = 0;
  for (size_t i = 6; i < dash; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    if (first > (INT64_MAX - 9) / 10) return 0;
    first = first * 10 + (text[i] - '0');
  }
  for (size_t i = dash + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  return first;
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

  // Results of the handler's callbacks, on TID_IO. `seq` identifies the
  // wait the callback was made for; results of other waits are ignored.
  void OnOpenResult(int seq, bool proceed);
  void OnSkipResult(int seq, int64_t bytes_skipped);
  void OnReadResult(int seq, int bytes_read);
  void OnLegacyReadResult(int seq, bool proceed);
  void ReadMore();

 private:
  enum class State { kIdle, kWaitOpen, kWaitSkip, kWaitRead, kWaitLegacyRead, kDone };

  // Makes the next wait current and returns its id.
  int Wait(State state) {
    state_ = state;
    return ++seq_;
  }
  bool IsCurrent(State state, int seq) const { return state_ == state && seq_ == seq; }

  void CancelOnIO() {
    if (state_ != State::kDone) Complete(ERR_ABORTED);
  }

  void AfterOpen();
  void Skip();
  void Headers();
  void Deliver(int bytes);
  void PostReadMore() {
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&LoadImpl::ReadMore, this)));
  }
  void Complete(cef_errorcode_t error);

  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefRequest> request_;
  CefRefPtr<ResourceLoadClient> client_;
  State state_ = State::kIdle;
  int seq_ = 0;
  bool legacy_ = false;
  bool opened_ = false;  // the handler has been asked to Open
  int64_t skip_left_ = 0;
  int64_t body_left_ = -1;  // -1: until the handler reports the end
  std::vector<char> buffer_;

  IMPLEMENT_REFCOUNTING(LoadImpl);
};

// One-shot callbacks: the first Continue or Cancel posts the result to
// TID_IO; later calls do nothing.
class OpenCallback : public CefCallback {
 public:
  OpenCallback(CefRefPtr<LoadImpl> load, int seq, bool legacy_read)
      : load_(load), seq_(seq), legacy_read_(legacy_read) {}
  void Continue() override { Post(true); }
  void Cancel() override { Post(false); }

 private:
  void Post(bool proceed) {
    if (used_.exchange(true)) return;
    auto method = legacy_read_ ? &LoadImpl::OnLegacyReadResult : &LoadImpl::OnOpenResult;
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(method, load_, seq_, proceed)));
  }
  CefRefPtr<LoadImpl> load_;
  const int seq_;
  const bool legacy_read_;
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
  const int seq = Wait(State::kWaitOpen);
  opened_ = true;
  bool handle_request = false;
  if (handler_->Open(request_, handle_request, new OpenCallback(this, seq, false))) {
    if (handle_request) AfterOpen();  // otherwise the callback resumes
    return;
  }
  if (handle_request) {
    Complete(ERR_ABORTED);
    return;
  }
  // The older contract: ProcessRequest, then the callback.
  legacy_ = true;
  const int legacy_seq = Wait(State::kWaitOpen);
  if (!handler_->ProcessRequest(request_, new OpenCallback(this, legacy_seq, false))) {
    Complete(ERR_ABORTED);
  }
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
  skip_left_ = legacy_ ? 0 : RangeStart(request_->GetHeaderByName("Range").ToString());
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
  buffer_.resize(kReadBufferSize);
  ReadMore();
}

void LoadImpl::ReadMore() {
  if (state_ != State::kIdle) return;
  int to_read = kReadBufferSize;
  if (body_left_ >= 0) to_read = static_cast<int>(std::min<int64_t>(to_read, body_left_));
  int bytes_read = 0;
  bool ok;
  if (legacy_) {
    const int seq = Wait(State::kWaitLegacyRead);
    ok = handler_->ReadResponse(buffer_.data(), to_read, bytes_read,
                                new OpenCallback(this, seq, true));
    if (ok && bytes_read == 0) return;  // the callback resumes
    if (!ok) bytes_read = bytes_read < 0 ? bytes_read : 0;
  } else {
    const int seq = Wait(State::kWaitRead);
    ok = handler_->Read(buffer_.data(), to_read, bytes_read, new ReadCallback(this, seq));
    if (ok && bytes_read == 0) return;  // the callback resumes
  }
  if (ok && bytes_read > to_read) {
    Complete(ERR_FAILED);
  } else if (ok) {
    Deliver(bytes_read);
  } else {
    Complete(bytes_read < 0 ? static_cast<cef_errorcode_t>(bytes_read) : ERR_NONE);
  }
}

void LoadImpl::OnReadResult(int seq, int bytes_read) {
  if (!IsCurrent(State::kWaitRead, seq)) return;
  if (bytes_read < 0) {
    Complete(static_cast<cef_errorcode_t>(bytes_read));
  } else if (bytes_read == 0) {
    Complete(ERR_NONE);
  } else if (bytes_read > static_cast<int>(buffer_.size()) ||
             (body_left_ >= 0 && bytes_read > body_left_)) {
    Complete(ERR_FAILED);
  } else {
    Deliver(bytes_read);
  }
}

void LoadImpl::OnLegacyReadResult(int seq, bool proceed) {
  if (!IsCurrent(State::kWaitLegacyRead, seq)) return;
  if (!proceed) {
    Complete(ERR_ABORTED);
    return;
  }
  state_ = State::kIdle;
  ReadMore();
}

void LoadImpl::Deliver(int bytes) {
  state_ = State::kIdle;
  client_->OnData(buffer_.data(), static_cast<size_t>(bytes));
  if (state_ == State::kDone) return;  // the client cancelled meanwhile
  if (body_left_ >= 0) {
    body_left_ -= bytes;
    if (body_left_ == 0) {
      Complete(ERR_NONE);
      return;
    }
  }
  // One piece per task, so a long body does not hold the IO thread.
  PostReadMore();
}

void LoadImpl::Complete(cef_errorcode_t error) {
  state_ = State::kDone;
  CefRefPtr<CefResourceHandler> handler;
  handler.swap(handler_);
  CefRefPtr<ResourceLoadClient> client;
  client.swap(client_);
  if (error != ERR_NONE && opened_) handler->Cancel();
  client->OnComplete(error);
}

}  // namespace

CefRefPtr<ResourceLoad> ResourceLoad::Start(CefRefPtr<CefResourceHandler> handler,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<ResourceLoadClient> client) {
  if (!handler || !request || !client) return nullptr;
  CefRefPtr<LoadImpl> load = new LoadImpl(handler, request, client);
  if (!CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&LoadImpl::Begin, load)))) {
    return nullptr;
  }
  return load;
}

}  // namespace cef_runtime
