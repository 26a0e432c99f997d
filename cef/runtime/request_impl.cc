// CefRequest, CefPostData and CefPostDataElement. Each object guards its
// fields with its own mutex, since requests pass between threads.

#include "runtime/request_impl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "runtime/header_map.h"
#include "runtime/url_canon.h"

namespace cef_runtime {
namespace {

// An element's type, file name and bytes change together under one mutex; once the element is
// read-only, every setter is ignored.
class PostDataElementImpl : public CefPostDataElement {
 public:
  bool IsReadOnly() override {
    MutexLock lock(&mutex_);
    return read_only_;
  }
  void SetToEmpty() override { Assign(PDE_TYPE_EMPTY, std::string(), NoBytes()); }
  void SetToFile(const CefString& fileName) override {
    Assign(PDE_TYPE_FILE, fileName.ToString(), NoBytes());
  }
  // The bytes are copied; null or zero-sized input still makes a bytes element, one that holds
  // nothing.
  void SetToBytes(size_t size, const void* bytes) override {
    std::string copy;
    if (bytes && size > 0) copy.assign(static_cast<const char*>(bytes), size);
    SetToOwnedBytes(std::move(copy));
  }
  void SetToOwnedBytes(std::string bytes) {
    Assign(PDE_TYPE_BYTES, std::string(),
           std::make_shared<const std::string>(std::move(bytes)));
  }
  Type GetType() override {
    MutexLock lock(&mutex_);
    return type_;
  }
  CefString GetFile() override {
    MutexLock lock(&mutex_);
    return type_ == PDE_TYPE_FILE ? CefString(file_) : CefString();
  }
  size_t GetBytesCount() override {
    MutexLock lock(&mutex_);
    return type_ == PDE_TYPE_BYTES ? bytes_->size() : 0;
  }
  // Copies at most `size` bytes from the start and returns how many: a 10-byte element read into a
  // 4-byte buffer gives 4. Other types and a null buffer give 0.
  size_t GetBytes(size_t size, void* bytes) override {
    MutexLock lock(&mutex_);
    if (type_ != PDE_TYPE_BYTES || !bytes) return 0;
    const size_t count = std::min(size, bytes_->size());
    if (count > 0) std::memcpy(bytes, bytes_->data(), count);
    return count;
  }

  // The copy shares this element's bytes instead of duplicating them. This element's lock is taken
  // before the new one's, which nobody else can hold yet.
  CefRefPtr<PostDataElementImpl> CopyReadOnly() {
    MutexLock lock(&mutex_);
    CefRefPtr<PostDataElementImpl> copy = new PostDataElementImpl;
    MutexLock copy_lock(&copy->mutex_);
    copy->type_ = type_;
    copy->file_ = file_;
    copy->bytes_ = bytes_;
    copy->read_only_ = true;
    return copy;
  }

 private:
  void Assign(Type type, std::string file, std::shared_ptr<const std::string> bytes) {
    MutexLock lock(&mutex_);
    if (read_only_) return;
    type_ = type;
    file_ = std::move(file);
    bytes_ = std::move(bytes);
  }

  // One empty string, made once and never freed, stands for every element without bytes, so bytes_
  // is never null.
  static std::shared_ptr<const std::string> NoBytes() {
    static const auto* none = new std::shared_ptr<const std::string>(
        std::make_shared<const std::string>());
    return *none;
  }

  Mutex mutex_;
  Type type_ ABSL_GUARDED_BY(mutex_) = PDE_TYPE_EMPTY;
  std::string file_ ABSL_GUARDED_BY(mutex_);
  // Replaced, never changed in place: read-only copies share it.
  std::shared_ptr<const std::string> bytes_ ABSL_GUARDED_BY(mutex_) = NoBytes();
  bool read_only_ ABSL_GUARDED_BY(mutex_) = false;

  IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

// Copies an element of any implementation.
CefRefPtr<CefPostDataElement> CopyElementReadOnly(CefRefPtr<CefPostDataElement> element) {
  // The layer's own elements are copied directly; any other is rebuilt through its public getters
  // into a writable element, which is then copied read-only.
  if (auto* impl = dynamic_cast<PostDataElementImpl*>(element.get())) return impl->CopyReadOnly();
  CefRefPtr<PostDataElementImpl> copy = new PostDataElementImpl;
  switch (element->GetType()) {
    case PDE_TYPE_FILE:
      copy->SetToFile(element->GetFile());
      break;
    case PDE_TYPE_BYTES: {
      // Read once, straight into the buffer the copy keeps.
      std::string bytes(element->GetBytesCount(), '\0');
      // Kept to the count GetBytes reports, in case it delivers fewer bytes than GetBytesCount
      // promised.
      bytes.resize(element->GetBytes(bytes.size(), bytes.data()));
      copy->SetToOwnedBytes(std::move(bytes));
      break;
    }
    case PDE_TYPE_EMPTY:
      break;
  }
  return copy->CopyReadOnly();
}

// Holds its elements by reference: adding an element does not copy it, so later changes to a
// writable element show through this data.
class PostDataImpl : public CefPostData {
 public:
  bool IsReadOnly() override {
    MutexLock lock(&mutex_);
    return read_only_;
  }
  size_t GetElementCount() override {
    MutexLock lock(&mutex_);
    return elements_.size();
  }
  // Hands out the same element objects, not copies.
  void GetElements(ElementVector& elements) override {
    MutexLock lock(&mutex_);
    elements = elements_;
  }
  // Matches by pointer identity and removes only the first match; read-only data refuses.
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
    MutexLock lock(&mutex_);
    if (read_only_) return false;
    auto it = std::find(elements_.begin(), elements_.end(), element);
    if (it == elements_.end()) return false;
    elements_.erase(it);
    return true;
  }
  bool AddElement(CefRefPtr<CefPostDataElement> element) override {
    MutexLock lock(&mutex_);
    // Null elements are refused, and read-only data refuses every element.
    if (read_only_ || !element) return false;
    elements_.push_back(element);
    return true;
  }
  void RemoveElements() override {
    MutexLock lock(&mutex_);
    if (!read_only_) elements_.clear();
  }

  // Takes a snapshot of the source's elements first, so the source's lock is not held while each
  // element is copied; null entries are skipped.
  static CefRefPtr<CefPostData> CopyReadOnly(CefRefPtr<CefPostData> source) {
    ElementVector elements;
    source->GetElements(elements);
    CefRefPtr<PostDataImpl> copy = new PostDataImpl;
    MutexLock copy_lock(&copy->mutex_);
    for (const auto& element : elements) {
      if (element) copy->elements_.push_back(CopyElementReadOnly(element));
    }
    copy->read_only_ = true;
    return copy;
  }

 private:
  Mutex mutex_;
  ElementVector elements_ ABSL_GUARDED_BY(mutex_);
  bool read_only_ ABSL_GUARDED_BY(mutex_) = false;

  IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// The canonical form of a valid address; other text as given.
std::string NormalizeUrl(const std::string& url) {
  CanonicalUrl canonical;
  // Text the canonicalizer rejects is kept as given, so GetURL can return an address that is not
  // canonical.
  return CanonicalizeUrl(url, &canonical) ? canonical.spec : url;
}

class RequestImpl : public HeaderOwner<CefRequest> {
 public:
  CefString GetURL() override {
    MutexLock lock(&mutex_);
    return url_;
  }
  // Stored in canonical form wherever the address can be canonicalized.
  void SetURL(const CefString& url) override {
    MutexLock lock(&mutex_);
    if (!read_only_) url_ = NormalizeUrl(url.ToString());
  }
  // With no method set, the presence of post data decides: "POST" with a body, "GET" without.
  CefString GetMethod() override {
    MutexLock lock(&mutex_);
    if (!method_.empty()) return method_;
    return post_data_ ? "POST" : "GET";
  }
  void SetMethod(const CefString& method) override {
    MutexLock lock(&mutex_);
    if (!read_only_) method_ = method.ToString();
  }
  void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) override {
    MutexLock lock(&mutex_);
    if (read_only_) return;
    referrer_.clear();
    CanonicalUrl canonical;
    if (CanonicalizeUrl(referrer_url.ToString(), &canonical) &&
        (canonical.scheme == "http" || canonical.scheme == "https")) {
      // Rebuilt without user name, password and fragment.
      const std::string without_fragment = canonical.spec.substr(0, canonical.spec.find('#'));
      referrer_ = canonical.scheme + "://" + canonical.host +
                  (canonical.port.empty() ? "" : ":" + canonical.port) + canonical.path;
      // The '?' is looked for in the spec before its fragment, so where the spec keeps a bare '?'
      // the referrer keeps it too, even though the query is empty.
      if (without_fragment.find('?') != std::string::npos) referrer_ += "?" + canonical.query;
    }
    referrer_policy_ = policy;
  }
  CefString GetReferrerURL() override {
    MutexLock lock(&mutex_);
    return referrer_;
  }
  ReferrerPolicy GetReferrerPolicy() override {
    MutexLock lock(&mutex_);
    return referrer_policy_;
  }
  CefRefPtr<CefPostData> GetPostData() override {
    MutexLock lock(&mutex_);
    return post_data_;
  }
  void SetPostData(CefRefPtr<CefPostData> postData) override {
    MutexLock lock(&mutex_);
    if (!read_only_) post_data_ = postData;
  }
  // Leaves the referrer and its policy as they were; an empty method falls back to the default.
  void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
           const HeaderMap& headerMap) override {
    MutexLock lock(&mutex_);
    if (read_only_) return;
    url_ = NormalizeUrl(url.ToString());
    method_ = method.ToString();
    post_data_ = postData;
    headers_ = headerMap;
  }

  // Reads the source only through its public getters, so any implementation can be copied. The
  // value GetMethod resolves is stored, so the copy names its method even where the source used
  // the default. A body is copied read-only with all its elements.
  static CefRefPtr<CefRequest> CopyReadOnly(CefRefPtr<CefRequest> source) {
    CefRefPtr<RequestImpl> copy = new RequestImpl;
    // Nobody else sees the copy yet; the lock is for the analysis.
    MutexLock copy_lock(&copy->mutex_);
    copy->url_ = source->GetURL().ToString();
    copy->method_ = source->GetMethod().ToString();
    copy->referrer_ = source->GetReferrerURL().ToString();
    copy->referrer_policy_ = source->GetReferrerPolicy();
    source->GetHeaderMap(copy->headers_);
    if (CefRefPtr<CefPostData> post_data = source->GetPostData()) {
      copy->post_data_ = PostDataImpl::CopyReadOnly(post_data);
    }
    copy->read_only_ = true;
    return copy;
  }

 private:
  // Guarded by the header map's mutex, as its own fields are.
  std::string url_ ABSL_GUARDED_BY(mutex_);
  std::string method_ ABSL_GUARDED_BY(mutex_);  // empty: the default
  std::string referrer_ ABSL_GUARDED_BY(mutex_);
  ReferrerPolicy referrer_policy_ ABSL_GUARDED_BY(mutex_) = REFERRER_POLICY_DEFAULT;
  CefRefPtr<CefPostData> post_data_ ABSL_GUARDED_BY(mutex_);

  IMPLEMENT_REFCOUNTING(RequestImpl);
};

}  // namespace

CefRefPtr<CefRequest> CopyRequestReadOnly(CefRefPtr<CefRequest> request) {
  if (!request) return nullptr;
  return RequestImpl::CopyReadOnly(request);
}

// The element stays writable.
CefRefPtr<CefPostDataElement> MakeBytesElement(std::string bytes) {
  CefRefPtr<PostDataElementImpl> element = new PostDataElementImpl;
  element->SetToOwnedBytes(std::move(bytes));
  return element;
}

}  // namespace cef_runtime

// Fresh objects are writable; only the copying functions above make read-only ones.
CefRefPtr<CefRequest> CefRequest::Create() { return new cef_runtime::RequestImpl; }

CefRefPtr<CefPostData> CefPostData::Create() { return new cef_runtime::PostDataImpl; }

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
  return new cef_runtime::PostDataElementImpl;
}
