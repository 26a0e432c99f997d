// CefURLRequest on libcurl. Each request runs on a thread of a bounded pool
// (a blocking transfer with callbacks); everything the client sees is posted
// to the thread that created the request, in order. The requests not done
// are kept in a registry so that shutdown can cancel them while the pool
// joins its threads.

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/cef_urlrequest.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/ascii.h"
#include "runtime/browser_threads.h"
#include "runtime/header_map.h"
#include "runtime/mutex.h"
#include "runtime/request_impl.h"
#include "runtime/response_impl.h"
#include "runtime/url_canon.h"
#include "runtime/url_request_settings.h"
#include "runtime/worker_pool.h"

namespace cef_runtime {
namespace {

std::atomic<int64_t> g_idle_timeout_ms{kDefaultURLRequestIdleTimeoutMs};

// Sent when the request names none, so servers that refuse requests
// without one still answer.
const char kDefaultUserAgent[] = "Mozilla/5.0 (X11; Linux x86_64)";

constexpr long kMaxRedirects = 20;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

cef_errorcode_t ErrorForCurlCode(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_OK: return ERR_NONE;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERR_UNKNOWN_URL_SCHEME;
    case CURLE_URL_MALFORMAT: return ERR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY: return ERR_PROXY_CONNECTION_FAILED;
    case CURLE_COULDNT_RESOLVE_HOST: return ERR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      switch (os_errno) {
        case ECONNREFUSED: return ERR_CONNECTION_REFUSED;
        case EHOSTUNREACH:
        case ENETUNREACH: return ERR_ADDRESS_UNREACHABLE;
        case ETIMEDOUT: return ERR_CONNECTION_TIMED_OUT;
        default: return ERR_CONNECTION_FAILED;
      }
    case CURLE_OPERATION_TIMEDOUT: return ERR_TIMED_OUT;
    case CURLE_SSL_CONNECT_ERROR: return ERR_SSL_PROTOCOL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION: return ERR_CERT_AUTHORITY_INVALID;
    case CURLE_GOT_NOTHING: return ERR_EMPTY_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERR_CONNECTION_RESET;
    case CURLE_PARTIAL_FILE: return ERR_CONTENT_LENGTH_MISMATCH;
    case CURLE_TOO_MANY_REDIRECTS: return ERR_TOO_MANY_REDIRECTS;
    case CURLE_WEIRD_SERVER_REPLY: return ERR_INVALID_RESPONSE;
    case CURLE_BAD_CONTENT_ENCODING: return ERR_CONTENT_DECODING_FAILED;
    case CURLE_OUT_OF_MEMORY: return ERR_OUT_OF_MEMORY;
    default: return ERR_FAILED;
  }
}

// Header lines arrive with their line end.
constexpr char kLineBlanks[] = " \t\r\n";

// The scheme and realm of a challenge such as `Basic realm="files"`.
void ParseChallenge(const std::string& challenge, std::string* scheme, std::string* realm) {
  const std::string text = TrimAscii(challenge, kLineBlanks);
  *scheme = ToLowerAscii(text.substr(0, text.find(' ')));
  realm->clear();
  const std::string lower = ToLowerAscii(text);
  size_t at = lower.find("realm=");
  if (at == std::string::npos) return;
  at += 6;
  if (at < text.size() && text[at] == '"') {
    size_t end = text.find('"', at + 1);
    *realm = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  } else {
    *realm = text.substr(at, text.find_first_of(", ", at) - at);
  }
}

// The whole body of a request; false when a file element cannot be read.
bool CollectBody(CefRefPtr<CefPostData> post_data, std::string* body) {
  body->clear();
  if (!post_data) return true;
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  for (const auto& element : elements) {
    if (element->GetType() == PDE_TYPE_BYTES) {
      // Read straight onto the end of the body.
      const size_t old_size = body->size();
      body->resize(old_size + element->GetBytesCount());
      body->resize(old_size + element->GetBytes(body->size() - old_size, &(*body)[old_size]));
    } else if (element->GetType() == PDE_TYPE_FILE) {
      std::ifstream file(element->GetFile().ToString(), std::ios::binary);
      if (!file) return false;
      body->append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      if (file.bad()) return false;
    }
  }
  return true;
}

class UrlRequestImpl;

// Answers one credentials question; dropping it unanswered counts as
// Cancel.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  explicit AuthCallbackImpl(CefRefPtr<UrlRequestImpl> request) : request_(request) {}
  ~AuthCallbackImpl() override { Decide(false, std::string(), std::string()); }
  void Continue(const CefString& username, const CefString& password) override {
    Decide(true, username.ToString(), password.ToString());
  }
  void Cancel() override { Decide(false, std::string(), std::string()); }

 private:
  void Decide(bool proceed, const std::string& username, const std::string& password);

  CefRefPtr<UrlRequestImpl> request_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

class UrlRequestImpl : public CefURLRequest {
 public:
  UrlRequestImpl(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                 CefThreadId thread)
      : request_(request), thread_(thread), idle_timeout_ms_(g_idle_timeout_ms.load()),
        client_(client) {}

  CefRefPtr<CefRequest> GetRequest() override { return request_; }
  CefRefPtr<CefURLRequestClient> GetClient() override {
    MutexLock lock(&mutex_);
    return client_;
  }
  Status GetRequestStatus() override {
    MutexLock lock(&mutex_);
    return status_;
  }
  ErrorCode GetRequestError() override {
    MutexLock lock(&mutex_);
    return error_;
  }
  CefRefPtr<CefResponse> GetResponse() override {
    MutexLock lock(&mutex_);
    return response_;
  }
  void Cancel() override {
    cancelled_ = true;
    MutexLock lock(&auth_mutex_);
    auth_changed_.SignalAll();
  }

  // The whole transfer, on a thread of the transfer pool.
  void Run();

  void OnAuthDecision(bool proceed, const std::string& username, const std::string& password) {
    MutexLock lock(&auth_mutex_);
    auth_decision_ = proceed ? AuthDecision::kContinue : AuthDecision::kCancel;
    auth_username_ = username;
    auth_password_ = password;
    auth_changed_.SignalAll();
  }

 private:
  enum class AuthDecision { kPending, kContinue, kCancel };

  // What one attempt of the transfer has received.
  struct Attempt {
    int status = 0;
    std::string status_text;
    HeaderMultimap headers;
    // The header read last, which a folded continuation line extends (the
    // map is ordered by name, not by arrival). Valid when has_last_header.
    bool has_last_header = false;
    HeaderMultimap::iterator last_header;
    bool body_started = false;
    bool buffering = false;  // holding an auth challenge's body back
    std::string held_body;
    int64_t received = 0;
    int64_t expected = -1;
  };

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t OnBodyData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t upload_total,
                        curl_off_t upload_now);

  // One transfer; *needs_auth when it ended in a challenge held back for
  // the client.
  CURLcode Perform(CURL* curl, bool* needs_auth);
  bool WaitForCredentials(bool proxy);
  CefRefPtr<CefResponse> BuildResponse(CURL* curl);
  void StartBody(CURL* curl);
  curl_slist* MakeHeaderList(bool* has_user_agent);
  void SetMethodAndBody(CURL* curl, const std::string& body);
  void SetTransferOptions(CURL* curl, const std::string& url, curl_slist* headers,
                          bool has_user_agent);
  void Transfer(CURL* curl, Status* status, ErrorCode* error);
  void DeliverRefusal(CURL* curl);

  bool Post(base::OnceClosure closure) {
    return CefPostTask(thread_, CefCreateClosureTask(std::move(closure)));
  }
  void NotifyUploadProgress(int64_t current, int64_t total);
  void NotifyDownloadProgress(int64_t current, int64_t total);
  void NotifyData(std::string data);
  void AskCredentials(bool proxy, std::string host, int port, std::string realm,
                      std::string scheme, CefRefPtr<CefAuthCallback> callback);
  void NotifyComplete(Status status, ErrorCode error);

  // Tells the client how the request ended, on the creating thread. A
  // completion that never runs there, because that thread had stopped or
  // stopped before its turn came (shutdown), lets the client go instead:
  // nobody will be told, and a client that keeps the request would
  // otherwise keep both alive for good.
  class CompletionTask : public CefTask {
   public:
    CompletionTask(CefRefPtr<UrlRequestImpl> request, Status status, ErrorCode error)
        : request_(request), status_(status), error_(error) {}
    ~CompletionTask() override {
      if (!ran_) request_->ReleaseClient();
    }
    void Execute() override {
      ran_ = true;
      request_->NotifyComplete(status_, error_);
    }

   private:
    const CefRefPtr<UrlRequestImpl> request_;
    const Status status_;
    const ErrorCode error_;
    bool ran_ = false;
    IMPLEMENT_REFCOUNTING(CompletionTask);
  };

  void Finish(Status status, ErrorCode error) {
    CefPostTask(thread_, new CompletionTask(this, status, error));
  }
  void ReleaseClient() {
    CefRefPtr<CefURLRequestClient> client;  // released after the lock
    MutexLock lock(&mutex_);
    client.swap(client_);
  }

  const CefRefPtr<CefRequest> request_;
  const CefThreadId thread_;
  const int64_t idle_timeout_ms_;

  Mutex mutex_;  // guards the fields the client reads
  CefRefPtr<CefURLRequestClient> client_ ABSL_GUARDED_BY(mutex_);
  Status status_ ABSL_GUARDED_BY(mutex_) = UR_IO_PENDING;
  ErrorCode error_ ABSL_GUARDED_BY(mutex_) = ERR_NONE;
  CefRefPtr<CefResponse> response_ ABSL_GUARDED_BY(mutex_);

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> timed_out_{false};
  std::atomic<int64_t> last_activity_ms_{0};

  // Transfer state, touched only by the request's thread.
  CURL* curl_ = nullptr;
  Attempt attempt_;
  int64_t uploaded_ = -1;

  Mutex auth_mutex_;
  CondVar auth_changed_;
  AuthDecision auth_decision_ ABSL_GUARDED_BY(auth_mutex_) = AuthDecision::kPending;
  std::string auth_username_ ABSL_GUARDED_BY(auth_mutex_);
  std::string auth_password_ ABSL_GUARDED_BY(auth_mutex_);

  IMPLEMENT_REFCOUNTING(UrlRequestImpl);
};

void AuthCallbackImpl::Decide(bool proceed, const std::string& username,
                              const std::string& password) {
  if (used_.exchange(true)) return;
  request_->OnAuthDecision(proceed, username, password);
}

size_t UrlRequestImpl::OnHeaderLine(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<UrlRequestImpl*>(self_ptr);
  const size_t length = size * count;
  self->last_activity_ms_ = NowMs();
  const std::string line(data, length);
  Attempt& attempt = self->attempt_;
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response (the final one, a redirect, or an interim 1xx).
    attempt = Attempt();
    std::istringstream status_line(line);
    std::string version;
    status_line >> version >> attempt.status;
    std::string rest;
    std::getline(status_line, rest);
    attempt.status_text = TrimAscii(rest, kLineBlanks);
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') &&
             attempt.has_last_header) {
    // A folded continuation of the previous header.
    CefString& value = attempt.last_header->second;
    value = value.ToString() + " " + TrimAscii(line, kLineBlanks);
  } else {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      attempt.last_header =
          attempt.headers.insert({TrimAscii(line.substr(0, colon), kLineBlanks),
                                  TrimAscii(line.substr(colon + 1), kLineBlanks)});
      attempt.has_last_header = true;
    }
  }
  return self->cancelled_ ? 0 : length;
}

size_t UrlRequestImpl::OnBodyData(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<UrlRequestImpl*>(self_ptr);
  const size_t length = size * count;
  self->last_activity_ms_ = NowMs();
  if (self->cancelled_) return 0;
  Attempt& attempt = self->attempt_;
  if (!attempt.body_started) self->StartBody(self->curl_);
  attempt.received += static_cast<int64_t>(length);
  if (attempt.buffering) {
    attempt.held_body.append(data, length);
  } else {
    self->Post(base::BindOnce(&UrlRequestImpl::NotifyData, self, std::string(data, length)));
    self->Post(base::BindOnce(&UrlRequestImpl::NotifyDownloadProgress, self, attempt.received,
                              attempt.expected));
  }
  return length;
}

int UrlRequestImpl::OnProgress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t upload_total,
                               curl_off_t upload_now) {
  auto* self = static_cast<UrlRequestImpl*>(self_ptr);
  if (self->cancelled_) return 1;
  const int64_t now = NowMs();
  if (upload_total > 0 && upload_now != self->uploaded_) {
    self->uploaded_ = upload_now;
    self->last_activity_ms_ = now;
    self->Post(base::BindOnce(&UrlRequestImpl::NotifyUploadProgress, self,
                              static_cast<int64_t>(upload_now),
                              static_cast<int64_t>(upload_total)));
  }
  if (now - self->last_activity_ms_ > self->idle_timeout_ms_) {
    self->timed_out_ = true;
    return 1;
  }
  return 0;
}

// The first body bytes of a response: decide whether it is a challenge to
// hold back, and publish the headers otherwise.
void UrlRequestImpl::StartBody(CURL* curl) {
  attempt_.body_started = true;
  const std::string challenge_header =
      attempt_.status == 401 ? "WWW-Authenticate"
                             : attempt_.status == 407 ? "Proxy-Authenticate" : std::string();
  attempt_.buffering =
      !challenge_header.empty() && !FindHeader(attempt_.headers, challenge_header).empty();
  if (FindHeader(attempt_.headers, "Content-Encoding").empty()) {
    const std::string length = FindHeader(attempt_.headers, "Content-Length").ToString();
    if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
        length.size() < 19) {
      attempt_.expected = std::stoll(length);
    }
  }
  if (!attempt_.buffering) {
    CefRefPtr<CefResponse> response = BuildResponse(curl);
    MutexLock lock(&mutex_);
    response_ = response;
  }
}

CefRefPtr<CefResponse> UrlRequestImpl::BuildResponse(CURL* curl) {
  CefRefPtr<CefResponse> response = CefResponse::Create();
  response->SetStatus(attempt_.status);
  response->SetStatusText(attempt_.status_text);
  const std::string content_type = FindHeader(attempt_.headers, "Content-Type").ToString();
  response->SetMimeType(ToLowerAscii(TrimAscii(content_type.substr(0, content_type.find(';')), kLineBlanks)));
  const std::string lower_type = ToLowerAscii(content_type);
  const size_t charset = lower_type.find("charset=");
  if (charset != std::string::npos) {
    std::string value = TrimAscii(content_type.substr(charset + 8), kLineBlanks);
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    response->SetCharset(value);
  }
  response->SetHeaderMap(attempt_.headers);
  char* effective_url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK &&
      effective_url) {
    response->SetURL(effective_url);
  }
  SetResponseReadOnly(response);
  return response;
}

CURLcode UrlRequestImpl::Perform(CURL* curl, bool* needs_auth) {
  *needs_auth = false;
  attempt_ = Attempt();
  last_activity_ms_ = NowMs();
  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) return code;
  if (!attempt_.body_started) StartBody(curl);
  *needs_auth = attempt_.buffering;
  return code;
}

bool UrlRequestImpl::WaitForCredentials(bool proxy) {
  std::string scheme, realm;
  ParseChallenge(
      FindHeader(attempt_.headers, proxy ? "Proxy-Authenticate" : "WWW-Authenticate").ToString(),
      &scheme, &realm);
  CanonicalUrl url;
  CanonicalizeUrl(request_->GetURL().ToString(), &url);
  const std::string host = url.host;
  const int port = url.port.empty() ? (url.scheme == "https" ? 443 : 80) : std::stoi(url.port);
  {
    MutexLock lock(&auth_mutex_);
    auth_decision_ = AuthDecision::kPending;
  }
  Post(base::BindOnce(&UrlRequestImpl::AskCredentials, this, proxy, host, port, realm, scheme,
                      CefRefPtr<CefAuthCallback>(new AuthCallbackImpl(this))));
  MutexLock lock(&auth_mutex_);
  while (auth_decision_ == AuthDecision::kPending && !cancelled_) {
    auth_changed_.Wait(&auth_mutex_);
  }
  return auth_decision_ == AuthDecision::kContinue && !cancelled_;
}

// The request's headers as curl takes them; *has_user_agent tells whether
// one of them names the agent.
curl_slist* UrlRequestImpl::MakeHeaderList(bool* has_user_agent) {
  curl_slist* headers = nullptr;
  CefRequest::HeaderMap header_map;
  request_->GetHeaderMap(header_map);
  *has_user_agent = false;
  for (const auto& header : header_map) {
    const std::string name = header.first.ToString();
    const std::string value = header.second.ToString();
    if (EqualsIgnoreCaseAscii(name, "User-Agent")) *has_user_agent = true;
    // "Name;" is how curl sends a header with an empty value.
    headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  return curl_slist_append(headers, "Expect:");
}

// The method, and the body when there is one. `body` must outlive the
// transfer: curl reads it in place.
void UrlRequestImpl::SetMethodAndBody(CURL* curl, const std::string& body) {
  const std::string method = request_->GetMethod().ToString();
  std::string upper_method = method;
  for (char& c : upper_method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper_method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (upper_method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (upper_method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (upper_method == "POST" || !body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
  }
}

// Everything but the method: address, redirects, headers, time limit and
// the callbacks that feed this object.
void UrlRequestImpl::SetTransferOptions(CURL* curl, const std::string& url, curl_slist* headers,
                                        bool has_user_agent) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!has_user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, kDefaultUserAgent);
  const std::string referrer = request_->GetReferrerURL().ToString();
  if (!referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, referrer.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle_timeout_ms_));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &UrlRequestImpl::OnHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &UrlRequestImpl::OnBodyData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &UrlRequestImpl::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

// A challenge the client gave no credentials for: the refusal itself is
// the answer, with the body that was held back.
void UrlRequestImpl::DeliverRefusal(CURL* curl) {
  CefRefPtr<CefResponse> response = BuildResponse(curl);
  {
    MutexLock lock(&mutex_);
    response_ = response;
  }
  if (!attempt_.held_body.empty()) {
    Post(base::BindOnce(&UrlRequestImpl::NotifyData, this, attempt_.held_body));
    Post(base::BindOnce(&UrlRequestImpl::NotifyDownloadProgress, this, attempt_.received,
                        attempt_.expected));
  }
}

// Transfers until an outcome, asking for credentials and trying again as
// often as the server challenges and the client answers.
void UrlRequestImpl::Transfer(CURL* curl, Status* status, ErrorCode* error) {
  *status = UR_SUCCESS;
  *error = ERR_NONE;
  while (true) {
    bool needs_auth = false;
    const CURLcode code = Perform(curl, &needs_auth);
    if (cancelled_) {
      *status = UR_CANCELED;
      *error = ERR_ABORTED;
    } else if (timed_out_) {
      *status = UR_FAILED;
      *error = ERR_TIMED_OUT;
    } else if (code != CURLE_OK) {
      long os_errno = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
      *status = UR_FAILED;
      *error = ErrorForCurlCode(code, os_errno);
    } else if (needs_auth) {
      const bool proxy = attempt_.status == 407;
      if (WaitForCredentials(proxy)) {
        MutexLock lock(&auth_mutex_);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME,
                         auth_username_.c_str());
        curl_easy_setopt(curl, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
                         auth_password_.c_str());
        continue;
      }
      if (cancelled_) {
        *status = UR_CANCELED;
        *error = ERR_ABORTED;
      } else {
        DeliverRefusal(curl);
      }
    }
    return;
  }
}

void UrlRequestImpl::Run() {
  std::string body;
  if (!CollectBody(request_->GetPostData(), &body)) {
    Finish(UR_FAILED, ERR_FILE_NOT_FOUND);
    return;
  }
  CanonicalUrl url;
  if (!CanonicalizeUrl(request_->GetURL().ToString(), &url)) {
    Finish(UR_FAILED, ERR_INVALID_URL);
    return;
  }
  if (url.scheme != "http" && url.scheme != "https") {
    Finish(UR_FAILED, ERR_UNKNOWN_URL_SCHEME);
    return;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    Finish(UR_FAILED, ERR_OUT_OF_MEMORY);
    return;
  }
  curl_ = curl;
  bool has_user_agent = false;
  curl_slist* headers = MakeHeaderList(&has_user_agent);
  SetTransferOptions(curl, url.spec, headers, has_user_agent);
  SetMethodAndBody(curl, body);
  Status status;
  ErrorCode error;
  Transfer(curl, &status, &error);
  curl_ = nullptr;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  Finish(status, error);
}

void UrlRequestImpl::NotifyUploadProgress(int64_t current, int64_t total) {
  CefRefPtr<CefURLRequestClient> client = GetClient();
  if (client && !cancelled_) client->OnUploadProgress(this, current, total);
}

void UrlRequestImpl::NotifyDownloadProgress(int64_t current, int64_t total) {
  CefRefPtr<CefURLRequestClient> client = GetClient();
  if (client && !cancelled_) client->OnDownloadProgress(this, current, total);
}

void UrlRequestImpl::NotifyData(std::string data) {
  CefRefPtr<CefURLRequestClient> client = GetClient();
  if (client && !cancelled_) client->OnDownloadData(this, data.data(), data.size());
}

void UrlRequestImpl::AskCredentials(bool proxy, std::string host, int port, std::string realm,
                                    std::string scheme, CefRefPtr<CefAuthCallback> callback) {
  CefRefPtr<CefURLRequestClient> client = GetClient();
  if (!client || cancelled_ ||
      !client->GetAuthCredentials(proxy, host, port, realm, scheme, callback)) {
    callback->Cancel();
  }
}

void UrlRequestImpl::NotifyComplete(Status status, ErrorCode error) {
  // A Cancel on this thread before the client was told wins, even when the
  // transfer itself had already ended: the client has seen only part of
  // the data (the rest was dropped since).
  if (cancelled_) {
    status = UR_CANCELED;
    error = ERR_ABORTED;
  }
  CefRefPtr<CefURLRequestClient> client;
  {
    MutexLock lock(&mutex_);
    status_ = status;
    error_ = error;
    // The client is let go once told, so a client that keeps the request
    // does not keep both alive.
    client.swap(client_);
  }
  if (client) client->OnRequestComplete(this);
}

// The requests whose transfer has not ended, so that a stop can cancel
// them, queued ones included.
struct TransferRegistry {
  Mutex mutex;
  std::list<UrlRequestImpl*> running ABSL_GUARDED_BY(mutex);
};

TransferRegistry& Transfers() {
  // Never destroyed: the pool's threads may look at it during process exit.
  static TransferRegistry* registry = new TransferRegistry();
  return *registry;
}

void CancelAllTransfers() {
  TransferRegistry& registry = Transfers();
  MutexLock lock(&registry.mutex);
  for (UrlRequestImpl* request : registry.running) request->Cancel();
}

// Transfers block on the network, each for at most the idle timeout
// between two pieces; this many run at once and the rest wait their turn,
// so a burst of requests (or a server that holds them) costs a bounded
// number of threads.
constexpr size_t kMaxTransferThreads = 8;

WorkerPool& TransferPool() {
  static WorkerPool* pool =
      new WorkerPool("lwv-urlrequest", kMaxTransferThreads, {&CancelAllTransfers, nullptr});
  return *pool;
}

void StartTransfer(CefRefPtr<UrlRequestImpl> request) {
  TransferRegistry& registry = Transfers();
  std::list<UrlRequestImpl*>::iterator entry;
  {
    MutexLock lock(&registry.mutex);
    entry = registry.running.insert(registry.running.end(), request.get());
  }
  auto end_transfer = [entry] {
    TransferRegistry& registry = Transfers();
    MutexLock lock(&registry.mutex);
    registry.running.erase(entry);
  };
  const bool posted = TransferPool().Post([request, end_transfer]() mutable {
    request->Run();
    end_transfer();
    request = nullptr;  // may delete the request, outside the lock
  });
  if (!posted) end_transfer();
}

}  // namespace

size_t RunningURLRequestTransfers() {
  TransferRegistry& registry = Transfers();
  MutexLock lock(&registry.mutex);
  return registry.running.size();
}

void SetURLRequestIdleTimeoutMs(int64_t timeout_ms) {
  g_idle_timeout_ms = timeout_ms > 0 ? timeout_ms : kDefaultURLRequestIdleTimeoutMs;
}

int64_t GetURLRequestIdleTimeoutMs() { return g_idle_timeout_ms; }

}  // namespace cef_runtime

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
  (void)request_context;  // one global context
  CefThreadId thread;
  if (!request || !client || !cef_runtime::BrowserThreads::CurrentId(&thread)) return nullptr;
  static std::once_flag curl_init;
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CefRefPtr<cef_runtime::UrlRequestImpl> impl = new cef_runtime::UrlRequestImpl(
      cef_runtime::CopyRequestReadOnly(request), client, thread);
  cef_runtime::StartTransfer(impl);
  return impl;
}
