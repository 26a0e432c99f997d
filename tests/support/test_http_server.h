// A small HTTP server on 127.0.0.1 (CivetWeb) for tests that need a real
// peer: routes answer with fixed or computed responses, and a route can
// hold its connection open without answering until released.
//
//   lwv_test::TestHttpServer server;
//   server.Handle("/hello", [](const auto&) { return Reply{200, "text/plain", "hi"}; });
//   ASSERT_TRUE(server.Start());
//   ... server.Url("/hello") ...

#ifndef TESTS_SUPPORT_TEST_HTTP_SERVER_H_
#define TESTS_SUPPORT_TEST_HTTP_SERVER_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct mg_context;
struct mg_connection;

namespace lwv_test {

class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string query;  // without '?'
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  struct Reply {
    int status = 200;
    std::string content_type = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  using Handler = std::function<Reply(const Request&)>;

  TestHttpServer() = default;
  // Releases held connections, then stops the server.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Routes match the path exactly; unknown paths answer 404. Register
  // before Start.
  void Handle(const std::string& path, Handler handler);

  // Requests to `path` get no answer until ReleaseHeld (or the server
  // stops); CivetWeb then answers them 404.
  void HoldWithoutAnswer(const std::string& path);
  void ReleaseHeld();

  // Listens on 127.0.0.1 at a port the system picks. False on failure.
  bool Start();

  int port() const { return port_; }

  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string Url(const std::string& path_and_query) const;

  // Every request received so far, in order.
  std::vector<Request> requests();

 private:
  static int OnRequest(mg_connection* connection, void* self);
  int Serve(mg_connection* connection);

  mg_context* context_ = nullptr;
  int port_ = 0;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> held_paths_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_held_ = false;
  std::vector<Request> requests_;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call
// (-1 when none could be found).
int FindUnusedLocalPort();

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_TEST_HTTP_SERVER_H_
