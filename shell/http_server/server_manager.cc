/*
 * Keeps one started preview server per folder in a map guarded by a recursive lock.
 * GetServerForFile splits the path at its last '/', reuses the folder's server or creates and
 * starts one, and returns that server's base URL plus the file name.
 */
#include "shell/http_server/server_manager.h"

#include <new>

#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace http_server {

ServerManager::~ServerManager() {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  for (auto& entry : servers_) entry.second->Stop();
  servers_.clear();
}

PreviewServer* ServerManager::CreatePreviewServer() {
  std::unique_ptr<MongooseWrapper> wrapper(new (std::nothrow) MongooseWrapper());
  if (!wrapper) return nullptr;
  PreviewServer* server = new (std::nothrow) PreviewServer(wrapper.get());
  // The server takes the wrapper only when it was made; otherwise the unique_ptr deletes the
  // wrapper.
  if (server) wrapper.release();
  return server;
}

bool ServerManager::GetServerForFile(const char* path, std::string* url) {
  if (!url || core::IsNullOrEmpty(path)) {
    LOG(ERROR) << "Invalid parameters in GetServerForFile()";
    return false;
  }
  const std::string text(path);
  const size_t slash = text.rfind('/');
  // For "/home/a/index.html" folder is "/home/a" and file_name "index.html". "/x" gives an empty
  // folder and "/a/b" a name without '.', and both are rejected.
  const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash);
  const std::string file_name =
      slash == std::string::npos ? std::string() : text.substr(slash + 1);
  if (folder.empty() || file_name.find('.') == std::string::npos) {
    LOG(ERROR) << "Invalid file path in GetServerForFile() - " << path;
    return false;
  }

  cef_runtime::RecursiveMutexLock lock(&mutex_);
  auto found = servers_.find(folder);
  if (found == servers_.end()) {
    std::unique_ptr<PreviewServer> server(CreatePreviewServer());
    // A server that fails to start is deleted, not stored, so the next call for the folder tries
    // again.
    if (!server || !server->StartServer(folder.c_str())) return false;
    found = servers_.emplace(folder, std::move(server)).first;
  }
  *url = found->second->base_url() + file_name;
  return true;
}

}  // namespace http_server
}  // namespace lwv_shell
