// The preview servers: one per project folder, started when a file of the
// folder is first previewed and kept until the manager is destroyed (the
// browser client does so at shut-down).
//
// Folders are told apart by their path text as given, without
// normalisation. Any thread may ask for a server; the destructor stops
// every server and waits for its thread.

#ifndef SHELL_HTTP_SERVER_SERVER_MANAGER_H_
#define SHELL_HTTP_SERVER_SERVER_MANAGER_H_

#include <map>
#include <memory>
#include <string>

#include "runtime/mutex.h"
#include "shell/http_server/preview_server.h"

namespace lwv_shell {
namespace http_server {

class ServerManager {
 public:
  ServerManager() = default;
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;
  virtual ~ServerManager();

  // The address under which the file at `path` (an absolute path whose last
  // component holds a '.') is served: the base address of its folder's
  // server followed by the file name, not escaped. Starts the folder's
  // server when there is none yet. False (with one ERROR line) for a null
  // url, an empty or invalid path, or a server that cannot start.
  virtual bool GetServerForFile(const char* path, std::string* url);

 protected:
  // A new, not yet started server; the caller owns it. Tests replace it.
  virtual PreviewServer* CreatePreviewServer();

 private:
  cef_runtime::RecursiveMutex mutex_;
  // Folder path text -> its running server.
  std::map<std::string, std::unique_ptr<PreviewServer>> servers_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace http_server
}  // namespace lwv_shell

#endif  // SHELL_HTTP_SERVER_SERVER_MANAGER_H_
