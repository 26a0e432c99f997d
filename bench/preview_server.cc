// Measures a preview server against nginx serving the same folder: wrk
// fetches a 4 KiB and a 1 MiB file from each over kept-alive connections
// and the requests per second and latencies are printed side by side, with
// the preview server's share of nginx's requests per second. Then one
// request's latency on each while this program holds 400 connections to
// that server open without sending a byte (what one local process can do to
// the preview server's threads).
//
// Usage: bench_preview_server [seconds per run] [connections] [wrk threads]
//        (defaults 10, 32, 4)
//
// nginx (Debian's nginx-light) runs in the foreground from a configuration
// of its own in a temporary folder, with its pid file, logs and temporary
// files there, on another loopback port; it needs no rights beyond reading
// the folder. Both servers and wrk share the machine, so run this on an
// otherwise quiet one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/synchronization.h"
#include "shell/core/url_utils.h"
#include "shell/http_server/preview_server.h"
#include "shell/linux/platform_utils.h"

namespace {

using lwv_shell::core::SpawnProgram;
using lwv_shell::core::WaitForProgram;
using lwv_shell::http_server::MongooseWrapper;
using lwv_shell::http_server::PreviewServer;

// Idle connections held open while one request is timed: more than the
// preview server has threads.
constexpr int kIdleConnections = 400;
// How long one of them may take to be connected before it counts as
// refused.
constexpr int kConnectWaitMs = 2000;

struct Settings {
  int seconds = 10;
  int connections = 32;
  int threads = 4;
};

// What wrk reported for one run.
struct RunResult {
  double requests_per_second = 0;
  std::string latency_avg = "?";
  std::string latency_p50 = "?";
  std::string latency_p99 = "?";
};

// A folder that is removed with its content at the end.
class WorkFolder {
 public:
  WorkFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lwv_bench_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~WorkFolder() {
    if (!path_.empty()) RunQuietly({"rm", "-rf", path_});
  }
  const std::string& path() const { return path_; }

  static void RunQuietly(const std::vector<std::string>& argv) {
    const pid_t pid = SpawnProgram(argv, -1, -1);
    if (pid > 0) WaitForProgram(pid);
  }

 private:
  std::string path_;
};

bool WriteFile(const std::string& path, size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out) && chmod(path.c_str(), 0644) == 0;
}

// The program's whole standard output; false when it could not run or
// failed.
bool RunForOutput(const std::vector<std::string>& argv, std::string* output) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t pid = SpawnProgram(argv, -1, ends[1]);
  close(ends[1]);
  if (pid > 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof(buffer))) > 0) output->append(buffer, n);
  }
  close(ends[0]);
  return pid > 0 && WaitForProgram(pid) == 0;
}

// The first word after `label` in wrk's report.
std::string WordAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "?";
  size_t start = at + label.size();
  while (start < text.size() && text[start] == ' ') ++start;
  const size_t end = text.find_first_of(" \n", start);
  return text.substr(start, end - start);
}

bool RunWrk(const Settings& settings, const std::string& url, RunResult* result) {
  std::string output;
  if (!RunForOutput({"wrk", "-t" + std::to_string(settings.threads),
                     "-c" + std::to_string(settings.connections),
                     "-d" + std::to_string(settings.seconds) + "s", "--latency", url},
                    &output)) {
    return false;
  }
  result->requests_per_second = atof(WordAfter(output, "Requests/sec:").c_str());
  result->latency_avg = WordAfter(output, "Latency ");
  result->latency_p50 = WordAfter(output, "50% ");
  result->latency_p99 = WordAfter(output, "99% ");
  const std::string errors = WordAfter(output, "Non-2xx or 3xx responses:");
  if (errors != "?") fprintf(stderr, "  %s: %s answers were not 2xx\n", url.c_str(), errors.c_str());
  return result->requests_per_second > 0;
}

// Starts nginx on 127.0.0.1:port serving `root`; its master's process id,
// or -1.
pid_t StartNginx(const std::string& work, const std::string& root, int port) {
  const std::string config = work + "/nginx.conf";
  std::ofstream out(config, std::ios::trunc);
  out << "daemon off;\n"
         "worker_processes auto;\n"
         "pid " << work << "/nginx.pid;\n"
         "error_log " << work << "/nginx-error.log;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  access_log off;\n"
         "  sendfile on;\n"
         "  tcp_nopush on;\n"
         "  keepalive_requests 100000;\n"
         "  types { application/octet-stream bin; }\n"
         "  client_body_temp_path " << work << "/client_body;\n"
         "  proxy_temp_path " << work << "/proxy;\n"
         "  fastcgi_temp_path " << work << "/fastcgi;\n"
         "  uwsgi_temp_path " << work << "/uwsgi;\n"
         "  scgi_temp_path " << work << "/scgi;\n"
         "  server {\n"
         "    listen 127.0.0.1:" << port << ";\n"
         "    root " << root << ";\n"
         "  }\n"
         "}\n";
  out.close();
  if (!out) return -1;
  return SpawnProgram({"nginx", "-p", work, "-e", work + "/nginx-error.log", "-c", config}, -1, -1);
}

bool WaitUntilServing(const std::string& url) {
  for (int i = 0; i < 100; ++i) {
    std::string ignored;
    if (RunForOutput({"curl", "-s", "-f", "-o", "/dev/null", url}, &ignored)) return true;
    lwv_shell::core::SleepMs(50);
  }
  return false;
}

// Opens a connection to 127.0.0.1:port that sends nothing; -1 when it is
// not connected within kConnectWaitMs.
int OpenIdleConnection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  pollfd connected{fd, POLLOUT, 0};
  if ((connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
       errno != EINPROGRESS) ||
      poll(&connected, 1, kConnectWaitMs) != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

// curl's time for one request to `url` while kIdleConnections connections
// to `port` are held open without a byte sent; "failed" when no answer
// came.
std::string LatencyUnderIdleConnections(int port, const std::string& url) {
  std::vector<int> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    const int fd = OpenIdleConnection(port);
    if (fd >= 0) idle.push_back(fd);
  }
  std::string output;
  const bool answered =
      RunForOutput({"curl", "-s", "-f", "-o", "/dev/null", "-m", "60", "-w", "%{time_total}", url},
                   &output);
  for (int fd : idle) close(fd);
  if (idle.size() != static_cast<size_t>(kIdleConnections)) {
    fprintf(stderr, "  %s: only %zu idle connections opened\n", url.c_str(), idle.size());
  }
  if (!answered) return "failed";
  char text[32];
  snprintf(text, sizeof(text), "%.0fms", atof(output.c_str()) * 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (argc > 1) settings.seconds = atoi(argv[1]);
  if (argc > 2) settings.connections = atoi(argv[2]);
  if (argc > 3) settings.threads = atoi(argv[3]);
  if (settings.seconds <= 0 || settings.connections <= 0 || settings.threads <= 0) {
    fprintf(stderr, "usage: %s [seconds] [connections] [wrk threads]\n", argv[0]);
    return 2;
  }

  WorkFolder work;
  if (work.path().empty()) return 1;
  // nginx's workers may run as another user: the folder must be readable.
  const std::string root = work.path() + "/site";
  if (chmod(work.path().c_str(), 0755) != 0 || mkdir(root.c_str(), 0755) != 0 ||
      !WriteFile(root + "/small.bin", 4096) || !WriteFile(root + "/large.bin", 1 << 20)) {
    fprintf(stderr, "cannot write the files to serve\n");
    return 1;
  }

  PreviewServer preview(new MongooseWrapper());
  if (!preview.StartServer(root.c_str())) {
    fprintf(stderr, "the preview server did not start\n");
    return 1;
  }
  const std::string preview_base =
      "http://127.0.0.1:" + preview.base_url().substr(strlen("http://localhost:"));

  const int nginx_port = lwv_shell::core::GetAvailablePort();
  const pid_t nginx = nginx_port > 0 ? StartNginx(work.path(), root, nginx_port) : -1;
  const std::string nginx_base = "http://127.0.0.1:" + std::to_string(nginx_port) + "/";
  if (nginx < 0 || !WaitUntilServing(nginx_base + "small.bin")) {
    fprintf(stderr, "nginx did not start (see %s/nginx-error.log)\n", work.path().c_str());
    if (nginx > 0) {
      kill(nginx, SIGQUIT);
      WaitForProgram(nginx);
    }
    return 1;
  }

  printf("wrk: %d s per run, %d connections, %d threads\n", settings.seconds,
         settings.connections, settings.threads);
  printf("%-8s %-8s %12s %10s %10s %10s\n", "file", "server", "requests/s", "avg", "p50",
         "p99");
  bool ok = true;
  for (const char* file : {"small.bin", "large.bin"}) {
    RunResult preview_result;
    RunResult nginx_result;
    ok = RunWrk(settings, preview_base + file, &preview_result) && ok;
    ok = RunWrk(settings, nginx_base + file, &nginx_result) && ok;
    const char* label = strcmp(file, "small.bin") == 0 ? "4 KiB" : "1 MiB";
    for (const auto& row : {std::make_pair("preview", &preview_result),
                            std::make_pair("nginx", &nginx_result)}) {
      printf("%-8s %-8s %12.0f %10s %10s %10s\n", label, row.first,
             row.second->requests_per_second, row.second->latency_avg.c_str(),
             row.second->latency_p50.c_str(), row.second->latency_p99.c_str());
    }
    if (nginx_result.requests_per_second > 0) {
      printf("%-8s preview / nginx: %.2f\n", label,
             preview_result.requests_per_second / nginx_result.requests_per_second);
    }
  }

  // The held connections count against this program's descriptors.
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  printf("\none 4 KiB request while %d idle connections are held\n", kIdleConnections);
  printf("%-8s %10s\n", "server", "latency");
  const int preview_port = atoi(preview_base.c_str() + strlen("http://127.0.0.1:"));
  printf("%-8s %10s\n", "preview",
         LatencyUnderIdleConnections(preview_port, preview_base + "small.bin").c_str());
  printf("%-8s %10s\n", "nginx",
         LatencyUnderIdleConnections(nginx_port, nginx_base + "small.bin").c_str());

  kill(nginx, SIGQUIT);
  WaitForProgram(nginx);
  preview.Stop();
  return ok ? 0 : 1;
}
