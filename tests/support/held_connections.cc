/*
 * Forks a client that opens loopback connections one at a time, reports over a pipe how many it
 * got, then pauses holding them. The parent reads that count and kills the child when the object
 * goes, so the kernel closes every connection. The other functions read /proc: folder listings
 * give descriptor and thread counts, and socket inodes matched against the IPv4 TCP table give
 * listening ports.
 */
#include "tests/support/held_connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/unprivileged.h"

namespace lwv_test {

namespace {

// Far longer than a server's kernel needs to complete a connection.
constexpr int kConnectWaitMs = 2000;
// Descriptors the client keeps for itself besides its connections.
constexpr int kOwnDescriptors = 32;

// Skips every entry starting with '.', '.' and '..' among them; -1 when the folder cannot be
// opened.
int CountEntries(const std::string& folder) {
  DIR* directory = opendir(folder.c_str());
  if (!directory) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory)) count += entry->d_name[0] != '.';
  closedir(directory);
  return count;
}

// Connects to 127.0.0.1:port and sends `request`; -1 when that fails.
int ConnectAndSend(int port, const std::string& request) {
  const int fd = StartLoopbackConnection(port);
  if (fd < 0) return -1;
  // A writable socket means the non-blocking connect completed. A 2 s timeout, a send error or a
  // short send closes the socket and fails. MSG_NOSIGNAL turns a send to a closed peer into an
  // error instead of SIGPIPE.
  pollfd connected{fd, POLLOUT, 0};
  if (poll(&connected, 1, kConnectWaitMs) <= 0 ||
      (!request.empty() &&
       send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
           static_cast<ssize_t>(request.size()))) {
    close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] void RunClient(int port, int count, const std::string& request, bool unprivileged,
                            int report) {
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);
  // The soft limit is raised to the hard one, which is the limit HoldableConnections measures
  // against.
  descriptors.rlim_cur = descriptors.rlim_max;
  setrlimit(RLIMIT_NOFILE, &descriptors);
  // Groups change before the user, because after setuid they no longer can; a failure exits
  // without a report, leaving opened() at -1.
  if (unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGid) != 0 ||
       setuid(kUnprivilegedUid) != 0)) {
    _exit(1);
  }
  int opened = 0;
  // Every connection stays open on this side, even one the server closed.
  for (int i = 0; i < count; ++i) {
    if (ConnectAndSend(port, request) >= 0) ++opened;
  }
  const std::string text = std::to_string(opened) + "\n";
  // Reports, e.g., "250\n"; pause then holds every descriptor until SIGKILL.
  if (write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
  close(report);
  for (;;) pause();
}

}  // namespace

int StartLoopbackConnection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // EINPROGRESS is the normal answer of a non-blocking connect still under way.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

HeldConnections::HeldConnections(int port, int count, const std::string& request,
                                 bool unprivileged) {
  int report[2];
  if (pipe(report) != 0) return;
  pid_ = fork();
  // Only the child sees 0, and it never returns; if fork fails, pid_ stays -1 and the parent path
  // below runs.
  if (pid_ == 0) {
    close(report[0]);
    RunClient(port, count, request, unprivileged, report[1]);
  }
  // With this write end closed, read hits end of file once the child closes its copy or dies, so
  // the loop ends even without a report.
  close(report[1]);
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  if (!text.empty()) opened_ = atoi(text.c_str());
}

HeldConnections::~HeldConnections() {
  if (pid_ > 0) {
    // waitpid reaps the killed child so it is not left a zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

const char kHeadAnnouncingABody[] =
    "POST /stream/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000000\r\n\r\n";

std::vector<std::unique_ptr<HeldConnections>> HoldOnEveryPort(const std::vector<int>& ports,
                                                              int count,
                                                              const std::string& request) {
  std::vector<std::unique_ptr<HeldConnections>> clients;
  for (int port : ports) {
    clients.push_back(std::make_unique<HeldConnections>(port, count, request));
    // EXPECT_EQ does not stop the loop, so each port still gets its client.
    EXPECT_EQ(count, clients.back()->opened()) << "port " << port;
  }
  return clients;
}

int HoldableConnections(int wanted) {
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0) return 0;
  // For example, a hard limit of 1024 leaves 992, so wanted 5000 gives 992 and wanted 100 gives
  // 100; a hard limit of 32 or less gives 0.
  const rlim_t room = descriptors.rlim_max > static_cast<rlim_t>(kOwnDescriptors)
                          ? descriptors.rlim_max - kOwnDescriptors
                          : 0;
  return room < static_cast<rlim_t>(wanted) ? static_cast<int>(room) : wanted;
}

int OpenDescriptors(pid_t pid) { return CountEntries("/proc/" + std::to_string(pid) + "/fd"); }

int ThreadCount(pid_t pid) { return CountEntries("/proc/" + std::to_string(pid) + "/task"); }

std::vector<int> LoopbackListeningPorts(pid_t pid) {
  // The socket inodes the process holds, then the listening sockets with
  // one of them.
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::set<std::string> inodes;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return {};
  while (dirent* entry = readdir(directory)) {
    char target[64];
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no NUL, hence the byte kept free; '.' and '..' fail here and are skipped.
    // Inodes are stored as decimal text, as the table prints them.
    const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
    if (size <= 0) continue;
    target[size] = '\0';
    unsigned long inode = 0;
    if (sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(std::to_string(inode));
  }
  closedir(directory);
  std::vector<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    unsigned address = 0, port = 0;
    // State 0A: listening; the address as the kernel prints 127.0.0.1.
    if (state == "0A" && inodes.count(inode) != 0 &&
        sscanf(local.c_str(), "%X:%X", &address, &port) == 2 &&
        address == htonl(INADDR_LOOPBACK)) {
      ports.push_back(static_cast<int>(port));
    }
  }
  return ports;
}

}  // namespace lwv_test
