/*
 * Runs a CivetWeb server on a loopback port that the system picks. A single request handler on "/"
 * passes every request to Serve. Serve records each request under mutex_, then parks held paths on
 * released_, or calls the exact-path handler, or builds a 404 reply itself, and writes the status
 * line and headers by hand. ReleaseHeld sets a flag that wakes parked workers, and the destructor
 * calls it before stopping the server.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "shell/core/url_utils.h"

namespace lwv_test {

namespace {

// Opens and closes one connection to 127.0.0.1:port.
void Knock(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The result of connect is not checked, because only the attempt to connect matters.
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  close(fd);
}

}  // namespace

TestHttpServer::~TestHttpServer() {
  // Held workers are woken first, so that stopping does not wait on threads parked in Serve.
  ReleaseHeld();
  if (!context_) return;
  // CivetWeb's listener notices the stop request only when its poll wakes
  // up (every two seconds); incoming connections wake it at once.
  std::atomic<bool> stopped{false};
  // The thread knocks every 20 ms until mg_stop returns, and join keeps its references to this and
  // stopped valid.
  std::thread waker([this, &stopped] {
    while (!stopped) {
      Knock(port_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  mg_stop(context_);
  stopped = true;
  waker.join();
}

void TestHttpServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

void TestHttpServer::HoldWithoutAnswer(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_paths_.push_back(path);
}

void TestHttpServer::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  release_held_ = true;
  released_.notify_all();
}

bool TestHttpServer::Start() {
  if (context_) return true;
  static std::once_flag init;
  // The library is initialised once per process, however many servers the tests create.
  std::call_once(init, [] { mg_init_library(0); });
  // Port 0 lets the system pick a free port; eight workers let several connections, held ones
  // included, be served at once.
  const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", nullptr};
  mg_callbacks callbacks = {};
  context_ = mg_start(&callbacks, this, options);
  if (!context_) return false;
  mg_set_request_handler(context_, "/", &TestHttpServer::OnRequest, this);
  mg_server_port ports[4] = {};
  // When this fails, context_ stays set, so the destructor still stops the server.
  if (mg_get_server_ports(context_, 4, ports) < 1 || ports[0].port <= 0) return false;
  port_ = ports[0].port;
  return true;
}

std::string TestHttpServer::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it while workers keep adding requests.
  return requests_;
}

int TestHttpServer::OnRequest(mg_connection* connection, void* self) {
  return static_cast<TestHttpServer*>(self)->Serve(connection);
}

int TestHttpServer::Serve(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  Request request;
  request.method = info->request_method ? info->request_method : "";
  request.path = info->local_uri ? info->local_uri : "";
  request.query = info->query_string ? info->query_string : "";
  for (int i = 0; i < info->num_headers; ++i) {
    std::string name = info->http_headers[i].name;
    // Names are stored lower-cased, for example "Content-Type" becomes "content-type", so tests
    // look them up without caring about case.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    request.headers[name] = info->http_headers[i].value;
  }
  char buffer[4096];
  int n;
  while ((n = mg_read(connection, buffer, sizeof(buffer))) > 0) request.body.append(buffer, n);

  Handler handler;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A held request is recorded before it waits, so a test can see that it arrived.
    requests_.push_back(request);
    if (std::find(held_paths_.begin(), held_paths_.end(), request.path) != held_paths_.end()) {
      // The wait releases the mutex, so other requests and ReleaseHeld can proceed. release_held_
      // is never reset, so after one release any later held request returns at once.
      released_.wait(lock, [this] { return release_held_; });
      return 0;  // left to CivetWeb, which answers 404
    }
    auto it = handlers_.find(request.path);
    // The handler is copied out so it runs without the mutex, and a slow handler blocks neither
    // other requests nor requests().
    if (it != handlers_.end()) handler = it->second;
  }
  Reply reply;
  if (handler) {
    reply = handler(request);
  } else {
    reply.status = 404;
    reply.body = "not found";
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     mg_get_response_code_text(connection, reply.status) + "\r\n";
  head += "Content-Type: " + reply.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& header : reply.headers) head += header.first + ": " + header.second + "\r\n";
  head += "\r\n";
  mg_write(connection, head.data(), head.size());
  // A HEAD reply keeps the Content-Length of the body it leaves out.
  if (request.method != "HEAD") mg_write(connection, reply.body.data(), reply.body.size());
  // A non-zero return tells CivetWeb that the request has been answered.
  return reply.status;
}

int FindUnusedLocalPort() { return lwv_shell::core::GetAvailablePort(); }

}  // namespace lwv_test
