// The sub-frames of the web application whose requests the shell answers
// from a local folder.
//
// The web application registers a frame by name ("setupRequestHandling"),
// may give it another folder, switches serving on and off, and removes it;
// every address change of the main frame clears the whole registry, so a
// registration never outlives the page that made it. Request routing looks
// entries up by the frame's identifier.
//
// The client registers only a sub-frame that alone bears its name, and
// routing serves the folder only to documents of the base address's origin
// (DocumentOriginOf): a page of another origin that the frame is taken to
// later must not read the folder.
//
// Threads: written on TID_UI by the process-message dispatcher and the
// address callback, read on TID_IO by request routing; every operation
// takes the registry's own lock, and lookups hand out copies.

#ifndef SHELL_CEF_OBJECTS_FRAME_REQUEST_REGISTRY_H_
#define SHELL_CEF_OBJECTS_FRAME_REQUEST_REGISTRY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "runtime/mutex.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace cef_objects {

// One registration.
struct FrameRequestEntry {
  int64_t frame_id = 0;     // the browser layer's identifier of the sub-frame
  std::string frame_name;   // as the web application gave it (case matters)
  std::string local_folder; // with a trailing '/', or empty
  std::string base_url;     // the frame's address when registered, up to its last '/'
  bool active = false;      // requests are answered from the folder only while true
};

// The origin ("scheme://host[:port]", as a request's initiator is written)
// of the documents at `url` when it is an http or https address; "" for any
// other address (about:, data:, blob: ...), whose documents' origin it does
// not show.
std::string DocumentOriginOf(const std::string& url);

class FrameRequestRegistry {
 public:
  // Keeps a counted reference to the file services for the folder checks;
  // without them no folder is accepted.
  explicit FrameRequestRegistry(CefRefPtr<file_io::FileIOManagerBase> file_services);
  FrameRequestRegistry(const FrameRequestRegistry&) = delete;
  FrameRequestRegistry& operator=(const FrameRequestRegistry&) = delete;

  // Appends the entry. False (with an ERROR line) when an entry with the
  // same name or the same frame id exists; false when its folder is not
  // empty and does not exist. A folder gets a trailing '/'.
  bool AddFrame(const FrameRequestEntry& entry);

  // Gives the named entry another folder, which must exist. False for an
  // unknown name or a missing folder; the entry is then unchanged.
  bool ModifyDirectory(const std::string& name, const std::string& folder);

  // Switches serving on (which needs a folder) or off. False for an unknown
  // name, or when switching on an entry without a folder.
  bool SetActive(const std::string& name, bool active);

  // False for an unknown name. The others keep their order.
  bool RemoveFrame(const std::string& name);

  void Clear();

  // A copy of the entry of that frame; false when there is none.
  bool FindByFrameId(int64_t frame_id, FrameRequestEntry* entry) const;

  // A copy of every entry, in registration order.
  std::vector<FrameRequestEntry> Entries() const;

 private:
  // The folder as stored (with its trailing '/'), or "" when it does not
  // exist.
  std::string CheckFolder(const std::string& folder) const;
  std::vector<FrameRequestEntry>::iterator FindByNameLocked(const std::string& name)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // Set at construction and never changed.
  const CefRefPtr<file_io::FileIOManagerBase> file_services_;
  mutable cef_runtime::RecursiveMutex mutex_;
  std::vector<FrameRequestEntry> entries_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_FRAME_REQUEST_REGISTRY_H_
