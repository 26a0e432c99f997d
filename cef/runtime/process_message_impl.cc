// CefProcessMessage: a name and a ListStorage shared with its argument list.

#include <memory>
#include <string>
#include <utility>

#include "include/cef_process_message.h"
#include "runtime/process_message_content.h"
#include "runtime/value_storage.h"

namespace cef_runtime {

namespace {

// The message's validity and values live in the ListStorage that its argument list also wraps, so
// invalidating the storage through Take empties and invalidates both at once; the name stays with
// the message itself.
class ProcessMessageImpl : public CefProcessMessage {
 public:
  ProcessMessageImpl(std::string name, std::shared_ptr<ListStorage> storage)
      : name_(std::move(name)),
        storage_(std::move(storage)),
        arguments_(CreateListValue(storage_)) {}

  bool IsValid() override {
    MutexLock lock(&storage_->mutex);
    return storage_->valid;
  }

  // A copy gets its own storage; when CopyListStorage yields none, there is no copy.
  CefRefPtr<CefProcessMessage> Copy() override {
    std::shared_ptr<ListStorage> copy = CopyListStorage(*storage_);
    if (!copy) return nullptr;
    return new ProcessMessageImpl(name_, std::move(copy));
  }

  // A taken (sent) message reports an empty name until it is restored.
  CefString GetName() override { return IsValid() ? CefString(name_) : CefString(); }

  CefRefPtr<CefListValue> GetArgumentList() override { return arguments_; }

  // Only the values and validity come back; Take copied the name rather than moving it, so it is
  // still here.
  void Restore(ProcessMessageContent content) {
    MutexLock lock(&storage_->mutex);
    storage_->values = std::move(content.arguments);
    storage_->valid = true;
  }

  // Moves the contents out and invalidates the message.
  bool Take(ProcessMessageContent* content) {
    MutexLock lock(&storage_->mutex);
    if (!storage_->valid) return false;
    content->name = name_;
    content->arguments = std::move(storage_->values);
    // Clearing after the move leaves the storage definitely empty, since a moved-from vector's
    // contents are unspecified.
    storage_->values.clear();
    storage_->valid = false;
    return true;
  }

 private:
  const std::string name_;
  std::shared_ptr<ListStorage> storage_;
  CefRefPtr<CefListValue> arguments_;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

bool TakeProcessMessageContent(CefRefPtr<CefProcessMessage> message,
                               ProcessMessageContent* content) {
  // Messages of any other implementation fail the cast and are refused, as is a null content
  // pointer.
  auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get());
  return impl && content && impl->Take(content);
}

void RestoreProcessMessageContent(CefRefPtr<CefProcessMessage> message,
                                  ProcessMessageContent content) {
  if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get())) {
    impl->Restore(std::move(content));
  }
}

CefRefPtr<CefProcessMessage> CreateReceivedProcessMessage(ProcessMessageContent content) {
  auto storage = std::make_shared<ListStorage>();
  {
    // The storage is not shared yet; the lock satisfies the guarded-field analysis.
    MutexLock lock(&storage->mutex);
    storage->values = std::move(content.arguments);
    storage->read_only = true;
  }
  return new ProcessMessageImpl(std::move(content.name), std::move(storage));
}

}  // namespace cef_runtime

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new cef_runtime::ProcessMessageImpl(name.ToString(),
                                             std::make_shared<cef_runtime::ListStorage>());
}
