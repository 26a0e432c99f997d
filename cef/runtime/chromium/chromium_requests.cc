// A page's requests through the layer: each paused request becomes a
// PageRequest for the layer's routing, and the answer goes back to
// Chromium: to the network, failed, fulfilled with a small whole body, or
// streamed through the loopback server.

#include <atomic>
#include <utility>

#include "include/cef_request.h"
#include "runtime/ascii.h"
#include "runtime/chromium/base64.h"
#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/net_errors.h"
#include "runtime/chromium/stream_body.h"
#include "runtime/request_impl.h"
#include "runtime/resource_pipeline.h"
#include "runtime/url_canon.h"

namespace cef_runtime {

namespace {

// Bodies up to this size travel in one protocol message; larger or
// open-ended ones are streamed.
constexpr size_t kWholeBodyLimit = 1024 * 1024;

// How long a streamed body the layer has answered in full waits in the
// loopback server for Chromium. Chromium connects at once unless its six
// connections to the server are all busy with other bodies; a page that
// gave up on the request says so (and the body goes then), so this only
// bounds what no word of Chromium's ever ends, and is long enough for a
// request waiting behind several slow reads.
constexpr int64_t kUnfetchedStreamMs = 2 * 60 * 1000;

std::atomic<uint64_t> g_next_request{1};

// A request header's value by name, whatever its case; "" when absent.
std::string HeaderValue(const Json& headers, const std::string& lower_name) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (ToLowerAscii(it.key()) == lower_name && it.value().is_string()) {
      return it.value().get<std::string>();
    }
  }
  return std::string();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The response's headers as Chromium should see them; the body's length is
// Chromium's to work out (or the stream's to send).
Headers ResponseHeaders(CefRefPtr<CefResponse> response) {
  Headers headers;
  bool has_type = false;
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  for (const auto& header : map) {
    const std::string name = header.first.ToString();
    const std::string lower = ToLowerAscii(name);
    if (lower == "content-length" || lower == "transfer-encoding") continue;
    if (lower == "content-type") has_type = true;
    headers.emplace_back(name, header.second.ToString());
  }
  const std::string mime = response->GetMimeType().ToString();
  if (!has_type && !mime.empty()) {
    const std::string charset = response->GetCharset().ToString();
    headers.emplace_back("Content-Type", charset.empty() ? mime : mime + "; charset=" + charset);
  }
  return headers;
}

// Answers paused request `fetch_id` with the whole `body`; the pipe's
// writer encodes the body, off the thread that answers.
void SendFulfill(ChromiumEngine::Instance* instance, const std::string& session,
                 const std::string& fetch_id, int status, const std::string& phrase,
                 const Headers& headers, std::string body) {
  const std::shared_ptr<DevToolsPipe> pipe = instance ? instance->pipe : nullptr;
  if (!pipe) return;
  Json header_list = Json::array();
  for (const auto& header : headers) {
    header_list.push_back({{"name", header.first}, {"value", header.second}});
  }
  Json params = {{"requestId", fetch_id},
                 {"responseCode", status},
                 {"responseHeaders", std::move(header_list)}};
  if (!phrase.empty()) params["responsePhrase"] = phrase;
  pipe->SendWithBinary("Fetch.fulfillRequest", std::move(params), session, "body",
                       std::move(body));
}

CefRefPtr<CefRequest> MakeRequest(const Json& request) {
  CefRefPtr<CefRequest> result = CefRequest::Create();
  result->SetURL(StringMember(request, "url"));
  result->SetMethod(StringMember(request, "method", "GET"));
  CefRequest::HeaderMap headers;
  const Json& header_object = ObjectMember(request, "headers");
  for (auto it = header_object.begin(); it != header_object.end(); ++it) {
    if (it.value().is_string()) headers.emplace(it.key(), it.value().get<std::string>());
  }
  result->SetHeaderMap(headers);
  // The entries are decoded once, straight into the one buffer the
  // element keeps.
  const Json& entries = ArrayMember(request, "postDataEntries");
  size_t bound = 0;
  for (const Json& entry : entries) {
    const Json* text = Member(entry, "bytes");
    if (text && text->is_string()) {
      bound += Base64DecodedSizeBound(text->get_ref<const std::string&>().size());
    }
  }
  std::string body;
  body.reserve(bound);
  bool has_body = false;
  // DevTools carries only the bytes parts of a body: a Blob, file or
  // stream part comes as an entry without bytes, and a body it leaves out
  // whole only as hasPostData. Such a body must not reach a handler as
  // fewer bytes than the page sent (a save would write them).
  bool missing_part = false;
  for (const Json& entry : entries) {
    const Json* text = Member(entry, "bytes");
    if (text && text->is_string() &&
        Base64DecodeAppend(text->get_ref<const std::string&>(), &body)) {
      has_body = true;
    } else {
      missing_part = true;
    }
  }
  if (!has_body && !missing_part) {
    if (const Json* text = Member(request, "postData")) {
      if (text->is_string()) {
        body = text->get_ref<const std::string&>();
        has_body = true;
      }
    }
  }
  if (!has_body && BoolMember(request, "hasPostData")) missing_part = true;
  if (missing_part) {
    // An empty element: the part of the body handlers cannot read.
    CefRefPtr<CefPostData> post = CefPostData::Create();
    post->AddElement(CefPostDataElement::Create());
    result->SetPostData(post);
  } else if (has_body) {
    CefRefPtr<CefPostData> post = CefPostData::Create();
    post->AddElement(MakeBytesElement(std::move(body)));
    result->SetPostData(post);
  }
  return result;
}

}  // namespace

// The layer's answer to one paused request, carried to Chromium. Called
// from the layer's threads in the order RequestResponder states.
class ChromiumResponder : public RequestResponder {
 public:
  ChromiumResponder(std::weak_ptr<ChromiumEngine> engine,
                    std::shared_ptr<ChromiumEngine::Instance> instance, std::string session,
                    std::string fetch_id, uint64_t request_id)
      : engine_(std::move(engine)),
        instance_(std::move(instance)),
        session_(std::move(session)),
        fetch_id_(std::move(fetch_id)),
        request_id_(request_id) {}

  void ContinueToNetwork() override {
    Send("Fetch.continueRequest", {{"requestId", fetch_id_}});
    Done();
  }

  void Fail(cef_errorcode_t error) override {
    Send("Fetch.failRequest", {{"requestId", fetch_id_}, {"errorReason", FailReasonFor(error)}});
    Done();
  }

  void Respond(CefRefPtr<CefResponse> response, int64_t length,
               const std::string& redirect_url) override {
    status_ = response ? response->GetStatus() : 200;
    if (status_ <= 0) status_ = 200;
    status_text_ = response ? response->GetStatusText().ToString() : std::string();
    headers_ = response ? ResponseHeaders(response) : Headers();
    if (!redirect_url.empty()) {
      if (status_ < 300 || status_ > 399) status_ = 302;
      headers_.emplace_back("Location", redirect_url);
      redirected_ = true;
      return;
    }
    length_ = length;
    if (length >= 0 && static_cast<uint64_t>(length) > kWholeBodyLimit) StartStream();
  }

  void Data(const void* data, size_t length) override {
    if (redirected_) return;
    if (!stream_) {
      buffer_.append(static_cast<const char*>(data), length);
      if (buffer_.size() > kWholeBodyLimit) StartStream();
      return;
    }
    // Flow control: the pipeline waits while the loopback connection is
    // behind.
    CefRefPtr<ResourceLoad> load = ResourceLoad::Delivering();
    if (!stream_->Append(data, length, [load] {
          if (load) load->Resume();
        })) {
      if (load) load->Pause();
    }
  }

  void Complete(cef_errorcode_t error) override {
    if (stream_) {
      stream_->Finish(error == ERR_NONE);
      // A body Chromium never came for must not wait in the server.
      if (error != ERR_NONE) {
        if (auto engine = engine_.lock()) engine->loopback()->RemoveStream(address_);
      }
    } else if (error != ERR_NONE) {
      Send("Fetch.failRequest", {{"requestId", fetch_id_}, {"errorReason", FailReasonFor(error)}});
    } else if (auto engine = engine_.lock()) {
      if (engine->running()) {
        SendFulfill(instance_.get(), session_, fetch_id_, status_, status_text_, headers_,
                    std::move(buffer_));
      }
    }
    Done();
  }

 private:
  void Send(const std::string& method, Json params) {
    auto engine = engine_.lock();
    if (!engine || !engine->running()) return;
    engine->SendTo(instance_.get(), session_, method, std::move(params));
  }

  void Done() {
    if (auto engine = engine_.lock()) engine->ForgetRequest(request_id_);
  }

  // The body goes through the loopback server: Chromium fetches it there
  // in place of the page's address (the page never sees the change).
  void StartStream() {
    auto engine = engine_.lock();
    if (!engine || !engine->running()) return;
    stream_ = std::make_shared<StreamBody>(status_, status_text_, headers_, length_);
    if (!buffer_.empty()) {
      stream_->Append(buffer_.data(), buffer_.size(), nullptr);
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
    address_ = engine->loopback()->AddStream(stream_);
    engine->StreamStarted(request_id_, address_);
    // The page gave up (Chromium closed the connection): the layer's load
    // is cancelled like any other.
    std::weak_ptr<ChromiumEngine> weak = engine_;
    const uint64_t id = request_id_;
    stream_->OnAbandoned([weak, id] {
      if (auto e = weak.lock()) {
        if (e->running()) e->host()->OnRequestCancelled(id);
      }
    });
    engine->SendTo(instance_.get(), session_, "Fetch.continueRequest",
                   {{"requestId", fetch_id_}, {"url", address_}});
  }

  const std::weak_ptr<ChromiumEngine> engine_;
  const std::shared_ptr<ChromiumEngine::Instance> instance_;
  const std::string session_;
  const std::string fetch_id_;
  const uint64_t request_id_;
  int status_ = 200;
  std::string status_text_;
  Headers headers_;
  int64_t length_ = -1;
  bool redirected_ = false;
  std::string buffer_;
  std::shared_ptr<StreamBody> stream_;
  std::string address_;
};

void ChromiumEngine::OnRequestPaused(Instance* raw_instance, BrowserId browser,
                                     const Json& params, const std::string& session) {
  const std::string fetch_id = StringMember(params, "requestId");
  const Json& request = ObjectMember(params, "request");
  const std::string url = StringMember(request, "url");
  const std::string resource_type = StringMember(params, "resourceType");
  const bool is_redirect = !StringMember(params, "redirectedRequestId").empty();
  const std::string stream_prefix = "http://127.0.0.1:" + std::to_string(loopback_.port()) + "/";
  const bool stream = url.rfind(stream_prefix, 0) == 0;
  if (resource_type == "Document" && (stream || IsBridgeRequest(url))) {
    // What the engine answers itself is never a document. Aborted, the
    // navigation leaves the frame's document as it was; any other failure
    // would put Chromium's error page in its place.
    SendTo(raw_instance, session, "Fetch.failRequest",
           {{"requestId", fetch_id}, {"errorReason", "Aborted"}});
    return;
  }
  // Chromium fetches the engine's streams at addresses it was given in
  // place of the page's, without pausing them again: a paused request for
  // one is a page's own (or a redirect's), and the bridge serves no
  // redirect.
  if (stream || (is_redirect && IsBridgeRequest(url))) {
    SendTo(raw_instance, session, "Fetch.failRequest",
           {{"requestId", fetch_id}, {"errorReason", "BlockedByClient"}});
    return;
  }
  if (IsBridgeRequest(url)) {
    OnBridgeRequest(raw_instance, browser, params, session);
    return;
  }
  const std::string network_id = StringMember(params, "networkId");
  PageRequest page_request;
  page_request.id = g_next_request.fetch_add(1);
  page_request.browser = browser;
  page_request.request = MakeRequest(request);
  page_request.is_navigation = resource_type == "Document";
  page_request.is_redirect = is_redirect;
  // The initiator: Chromium's Origin header when it sent one (the
  // requesting document's origin, "null" once a redirect crossed origins);
  // otherwise, for a sub-resource, the document the requesting frame shows
  // (Chromium names that frame); for a navigation, what its referrer tells.
  page_request.initiator = HeaderValue(ObjectMember(request, "headers"), "origin");
  std::shared_ptr<Instance> instance;
  FrameId parent = 0;
  bool attached = false;
  Page* page = FindPage(browser);
  if (!page || !running_) return;
  instance = page->instance;
  page_request.frame = FrameFor(page, StringMember(params, "frameId"), std::string(), session,
                                &attached);
  const Frame& frame = page->frames[page_request.frame];
  if (attached) parent = frame.parent;
  page_request.is_main_frame = page_request.frame == page->spec.main_frame;
  if (page_request.initiator.empty() && !page_request.is_navigation && frame.committed) {
    page_request.initiator = DocumentOrigin(frame.url);
  }
  PendingRequest pending;
  pending.browser = browser;
  pending.session = session;
  pending.fetch_id = fetch_id;
  pending.network_id = network_id;
  requests_[page_request.id] = pending;
  if (!network_id.empty()) requests_by_network_[network_id] = page_request.id;
  if (page_request.initiator.empty() && page_request.is_navigation) {
    const std::string referrer = HeaderValue(ObjectMember(request, "headers"), "referer");
    if (!referrer.empty()) page_request.initiator = DocumentOrigin(referrer);
  }
  if (attached) host_->OnFrameAttached(browser, page_request.frame, parent, std::string());
  page_request.responder = std::make_shared<ChromiumResponder>(weak(), instance, session,
                                                               fetch_id, page_request.id);
  host_->OnRequest(std::move(page_request));
}

void ChromiumEngine::OnNetworkGone(BrowserId browser, const std::string& network_id) {
  auto found = requests_by_network_.find(network_id);
  if (found == requests_by_network_.end()) return;
  const uint64_t request = found->second;
  requests_by_network_.erase(found);
  auto pending = requests_.find(request);
  if (pending == requests_.end() || pending->second.browser != browser) return;
  // The page no longer wants it: a body Chromium has not fetched leaves the
  // server, and the layer's load (or its wait for a decision) is cancelled.
  const std::string stream = std::move(pending->second.stream);
  pending->second.stream.clear();
  const bool answered = pending->second.answered;
  if (answered) requests_.erase(pending);
  if (!stream.empty()) loopback_.RemoveStream(stream);
  if (!answered) host_->OnRequestCancelled(request);
}

void ChromiumEngine::DropRequests(
    const std::function<bool(uint64_t id, const PendingRequest&)>& which) {
  std::vector<uint64_t> cancelled;
  std::vector<std::string> streams;
  for (auto it = requests_.begin(); it != requests_.end();) {
    if (!which(it->first, it->second)) {
      ++it;
      continue;
    }
    if (!it->second.answered) cancelled.push_back(it->first);
    if (!it->second.stream.empty()) streams.push_back(std::move(it->second.stream));
    auto by_network = requests_by_network_.find(it->second.network_id);
    if (by_network != requests_by_network_.end() && by_network->second == it->first) {
      requests_by_network_.erase(by_network);
    }
    it = requests_.erase(it);
  }
  for (const std::string& stream : streams) loopback_.RemoveStream(stream);
  if (!running_) return;
  for (uint64_t request : cancelled) host_->OnRequestCancelled(request);
}

void ChromiumEngine::StreamStarted(uint64_t request_id, std::string address) {
  if (PostedToSequence(&ChromiumEngine::StreamStarted, request_id, address)) return;
  on_sequence_.AssertCurrent();
  auto found = requests_.find(request_id);
  if (found == requests_.end()) {
    // Its page or frame went first: Chromium will not come for it.
    loopback_.RemoveStream(address);
    return;
  }
  found->second.stream = std::move(address);
}

void ChromiumEngine::ForgetRequest(uint64_t request_id) {
  if (PostedToSequence(&ChromiumEngine::ForgetRequest, request_id)) return;
  on_sequence_.AssertCurrent();
  auto found = requests_.find(request_id);
  if (found == requests_.end()) return;
  if (!found->second.stream.empty() && loopback_.HasStream(found->second.stream)) {
    // Answered, and not fetched yet: kept until the page gives up on it,
    // or Chromium fetched it, or after kUnfetchedStreamMs.
    found->second.answered = true;
    PostTask(
        [this, request_id] {
          on_sequence_.AssertCurrent();
          // Nothing once fetched: the server no longer has it.
          DropRequests([request_id](uint64_t id, const PendingRequest& pending) {
            return id == request_id && pending.answered;
          });
        },
        kUnfetchedStreamMs);
    return;
  }
  auto by_network = requests_by_network_.find(found->second.network_id);
  if (by_network != requests_by_network_.end() && by_network->second == request_id) {
    requests_by_network_.erase(by_network);
  }
  requests_.erase(found);
}

void ChromiumEngine::Fulfill(Instance* instance, const std::string& session,
                             const std::string& fetch_id, int status, const Headers& headers,
                             const std::string& body) {
  SendFulfill(instance, session, fetch_id, status, std::string(), headers, body);
}

}  // namespace cef_runtime
