// One preview server: serves one project folder over HTTP on 127.0.0.1 so
// that an external browser can show its pages from an HTTP origin.
//
// The server listens at a port the system chooses when it binds, so no
// other program can take the port between choosing and binding. Its
// thread keeps the embedded server running until Stop() (see
// mongoose_wrapper.h); requests are answered on the embedded server's own
// threads meanwhile.
//
// Requests that a browser marks as coming from another site (the header
// Sec-Fetch-Site: cross-site) get the 404 answer, so other web pages cannot
// read the project; every other request is served from the folder.

#ifndef SHELL_HTTP_SERVER_PREVIEW_SERVER_H_
#define SHELL_HTTP_SERVER_PREVIEW_SERVER_H_

#include <memory>
#include <string>

#include "shell/core/synchronization.h"
#include "shell/http_server/mongoose_wrapper.h"

namespace lwv_shell {
namespace http_server {

class PreviewServer : public core::StoppableThread {
 public:
  // Owns the wrapper (which may be null: the server then never starts).
  explicit PreviewServer(MongooseWrapper* wrapper);
  // Stops a server whose thread still runs.
  ~PreviewServer() override;

  // Serves document_root on 127.0.0.1 and starts the thread. False (with
  // one ERROR line) without a wrapper, for an empty folder, when the
  // embedded server cannot start or when the thread cannot; nothing then
  // runs. Called once, before any other thread uses the server.
  bool StartServer(const char* document_root);

  // "http://localhost:<port>/" once started, "" before. Not changed after
  // StartServer, so any thread may read it then.
  const std::string& base_url() const { return base_url_; }

 protected:
  void Run() override;

 private:
  static int HandleRequest(MongooseWrapper* wrapper, mg_connection* connection,
                           const mg_request_info* request, void* user_data);

  std::string base_url_;
  std::unique_ptr<MongooseWrapper> wrapper_;
};

}  // namespace http_server
}  // namespace lwv_shell

#endif  // SHELL_HTTP_SERVER_PREVIEW_SERVER_H_
