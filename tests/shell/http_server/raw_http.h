// A minimal HTTP/1.1 client for the server tests: sends a request exactly
// as written (paths are not normalised, unlike ordinary clients) to
// 127.0.0.1 and reads the answer until the server closes the connection.

#ifndef TESTS_SHELL_HTTP_SERVER_RAW_HTTP_H_
#define TESTS_SHELL_HTTP_SERVER_RAW_HTTP_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/held_connections.h"

namespace lwv_test {

struct HttpAnswer {
  int status = 0;  // 0 when no answer came
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string raw;

  // The header's value, "" when the answer has none.
  std::string Header(const std::string& lower_case_name) const {
    auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// `deadline_s`: how long a read may wait before the answer counts as
// missing.
inline int ConnectToLoopback(int port, int deadline_s = 10) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A server that never answers fails the test instead of hanging it.
  timeval timeout = {deadline_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The port of an address "http://localhost:<port>/..." as the preview
// servers hand them out; 0 for any other text.
inline int PortOfLocalhostUrl(const std::string& url) {
  const std::string prefix = "http://localhost:";
  if (url.compare(0, prefix.size(), prefix) != 0) return 0;
  const int port = std::atoi(url.c_str() + prefix.size());
  const std::string rest = url.substr(prefix.size() + std::to_string(port).size());
  return port > 0 && !rest.empty() && rest[0] == '/' ? port : 0;
}

// True when something accepts connections at the port.
inline bool CanConnect(int port) {
  const int fd = ConnectToLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

inline HttpAnswer ParseHttpAnswer(const std::string& raw) {
  HttpAnswer answer;
  answer.raw = raw;
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  answer.body = raw.substr(head_end + 4);
  size_t line_start = 0;
  while (line_start < head_end) {
    size_t line_end = raw.find("\r\n", line_start);
    if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
    const std::string line = raw.substr(line_start, line_end - line_start);
    if (line_start == 0) {
      answer.status_line = line;
      if (line.size() > 12) answer.status = std::atoi(line.c_str() + 9);
    } else {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        size_t value_start = colon + 1;
        while (value_start < line.size() && line[value_start] == ' ') ++value_start;
        answer.headers[name] = line.substr(value_start);
      }
    }
    line_start = line_end + 2;
  }
  return answer;
}

// Sends `request` as it is and reads until the connection closes.
inline HttpAnswer SendRawRequest(int port, const std::string& request, int deadline_s = 10) {
  const int fd = ConnectToLoopback(port, deadline_s);
  if (fd < 0) return HttpAnswer();
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[65536];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) raw.append(buffer, static_cast<size_t>(n));
  close(fd);
  return ParseHttpAnswer(raw);
}

// The Host header line a browser sends for the server at the port.
inline std::string HostLine(int port) {
  return "Host: localhost:" + std::to_string(port) + "\r\n";
}

// One request with "Connection: close" and the given extra header lines
// ("Name: value").
inline HttpAnswer Fetch(int port, const std::string& target,
                        const std::vector<std::string>& headers = {},
                        const std::string& method = "GET") {
  std::string request = method + " " + target + " HTTP/1.1\r\n" + HostLine(port);
  for (const std::string& header : headers) request += header + "\r\n";
  request += "Connection: close\r\n\r\n";
  return SendRawRequest(port, request);
}

// A GET that counts as unanswered when any read waits longer than
// deadline_s.
inline HttpAnswer FetchWithin(int port, const std::string& target, int deadline_s) {
  return SendRawRequest(
      port, "GET " + target + " HTTP/1.1\r\n" + HostLine(port) + "Connection: close\r\n\r\n",
      deadline_s);
}

// How long a request made while idle connections are held may wait: below
// the servers' 10 s head deadline, which would otherwise free threads
// first. A sanitizer's build is several times slower, too slow for that
// bound on a busy machine: there the attack still runs, for the sanitizer's
// checks, and the bound is left to the uninstrumented build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kIdleAttackAnswerDeadlineS = 60;
#else
constexpr int kIdleAttackAnswerDeadlineS = 8;
#endif

// A GET sent while one local process holds `idle_count` connections to the
// port open without sending a byte (more than the server has threads).
// Counts as unanswered when any read waits longer than deadline_s; how long
// the answer took is recorded as the test's "answer_ms_under_idle_connections".
inline HttpAnswer FetchWhileIdleConnectionsAreHeld(int port, const std::string& target,
                                                   int idle_count, int deadline_s) {
  HeldConnections idle(port, HoldableConnections(idle_count), "");
  EXPECT_EQ(HoldableConnections(idle_count), idle.opened()) << "idle connections opened";
  const auto start = std::chrono::steady_clock::now();
  HttpAnswer answer = FetchWithin(port, target, deadline_s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  testing::Test::RecordProperty(
      "answer_ms_under_idle_connections",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return answer;
}

}  // namespace lwv_test

#endif  // TESTS_SHELL_HTTP_SERVER_RAW_HTTP_H_
