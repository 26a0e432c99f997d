/*
 * Keeps the registrations in a vector under a recursive mutex that every public call takes. Names
 * and frame ids stay unique, a stored folder must exist at the time it is set and is kept with a
 * trailing '/', and callers outside receive copies, never references into the vector.
 * FindByNameLocked returns an iterator that is valid only while the caller holds the lock.
 */
#include "shell/cef_objects/frame_request_registry.h"

#include <algorithm>

#include "shell/core/logging.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace cef_objects {

// Anything but http and https answers "", which matches no request initiator.
std::string DocumentOriginOf(const std::string& url) {
  const std::string scheme = core::GetUrlScheme(url.c_str());
  if (scheme != "http" && scheme != "https") return std::string();
  std::string origin = core::GetUrlOrigin(url.c_str());
  // A trailing '/' from GetUrlOrigin is dropped, so the result is written as an initiator is,
  // without one.
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

FrameRequestRegistry::FrameRequestRegistry(
    CefRefPtr<file_io::FileIOManagerBase> file_services)
    : file_services_(file_services) {}

std::string FrameRequestRegistry::CheckFolder(const std::string& folder) const {
  // Without file services no folder passes, so no entry can then have a folder or be switched on.
  if (folder.empty() || !file_services_ || !file_services_->DirectoryExists(folder.c_str())) {
    return std::string();
  }
  std::string stored = folder;
  file_io::AppendTrailingSlash(&stored);
  return stored;
}

std::vector<FrameRequestEntry>::iterator FrameRequestRegistry::FindByNameLocked(
    const std::string& name) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const FrameRequestEntry& entry) { return entry.frame_name == name; });
}

bool FrameRequestRegistry::AddFrame(const FrameRequestEntry& entry) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  for (const FrameRequestEntry& existing : entries_) {
    // A match on either the name or the id alone is enough to refuse.
    if (existing.frame_name == entry.frame_name || existing.frame_id == entry.frame_id) {
      LOG(ERROR) << "Attempted to setup frame request handling for a frame that has an id and "
                    "name matching an existing frame.";
      return false;
    }
  }
  FrameRequestEntry stored = entry;
  // An empty folder is stored as it is; the entry then cannot be switched on until ModifyDirectory
  // gives it one.
  if (!entry.local_folder.empty()) {
    stored.local_folder = CheckFolder(entry.local_folder);
    if (stored.local_folder.empty()) return false;
  }
  entries_.push_back(stored);
  return true;
}

bool FrameRequestRegistry::ModifyDirectory(const std::string& name, const std::string& folder) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  auto entry = FindByNameLocked(name);
  if (entry == entries_.end()) return false;
  const std::string stored = CheckFolder(folder);
  if (stored.empty()) return false;
  // Replaced only after the check; the entry's active flag is left as it was.
  entry->local_folder = stored;
  return true;
}

bool FrameRequestRegistry::SetActive(const std::string& name, bool active) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  auto entry = FindByNameLocked(name);
  if (entry == entries_.end()) return false;
  // Switching off is allowed with or without a folder.
  if (active && entry->local_folder.empty()) return false;
  entry->active = active;
  return true;
}

bool FrameRequestRegistry::RemoveFrame(const std::string& name) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  auto entry = FindByNameLocked(name);
  if (entry == entries_.end()) return false;
  entries_.erase(entry);
  return true;
}

void FrameRequestRegistry::Clear() {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  entries_.clear();
}

bool FrameRequestRegistry::FindByFrameId(int64_t frame_id, FrameRequestEntry* entry) const {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  for (const FrameRequestEntry& existing : entries_) {
    if (existing.frame_id == frame_id) {
      // A null `entry` makes this a presence test.
      if (entry) *entry = existing;
      return true;
    }
  }
  return false;
}

std::vector<FrameRequestEntry> FrameRequestRegistry::Entries() const {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  return entries_;
}

}  // namespace cef_objects
}  // namespace lwv_shell
