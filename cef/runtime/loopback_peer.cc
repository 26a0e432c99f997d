#include "runtime/loopback_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace cef_runtime {

namespace {

// An address word as the kernel's tables print it: the 32 bits as stored
// (network order), written as one hexadecimal number of the host.
std::string Word(uint32_t stored) {
  char text[9];
  snprintf(text, sizeof(text), "%08X", stored);
  return text;
}

std::string Port(uint16_t network_port) {
  char text[6];
  snprintf(text, sizeof(text), "%04X", ntohs(network_port));
  return text;
}

// The table's spelling of an endpoint: "ADDR:PORT", for /proc/net/tcp
// (IPv4) or /proc/net/tcp6.
std::string TableEndpoint(const sockaddr_storage& address, bool six) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (!six) return Word(v4.sin_addr.s_addr) + ":" + Port(v4.sin_port);
    // An IPv6 socket reaching an IPv4 address is listed as ::ffff:a.b.c.d.
    return Word(0) + Word(0) + Word(htonl(0xffff)) + Word(v4.sin_addr.s_addr) + ":" +
           Port(v4.sin_port);
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (!six) {
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return std::string();
    uint32_t v4;
    memcpy(&v4, v6.sin6_addr.s6_addr + 12, sizeof(v4));
    return Word(v4) + ":" + Port(v6.sin6_port);
  }
  std::string text;
  for (int i = 0; i < 4; ++i) {
    uint32_t word;
    memcpy(&word, v6.sin6_addr.s6_addr + 4 * i, sizeof(word));
    text += Word(word);
  }
  return text + ":" + Port(v6.sin6_port);
}

// Looks for the socket whose local end is `local` and remote end `remote`
// in one table; its owner into *uid. The table is read once per accepted
// connection and holds a line per socket of the system, so lines are
// matched in place rather than split.
bool FindInTable(const char* table, const std::string& local, const std::string& remote,
                 uid_t* uid) {
  if (local.empty() || remote.empty()) return false;
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the column names
  // "   sl: LOCAL REMOTE st tx:rx tr:when retrnsmt uid ..."
  const std::string ends = local + " " + remote + " ";
  while (std::getline(file, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || line.compare(colon + 2, ends.size(), ends) != 0) continue;
    std::istringstream rest(line.substr(colon + 2 + ends.size()));
    std::string state, queues, timer, retransmits;
    unsigned long owner = 0;
    if (!(rest >> state >> queues >> timer >> retransmits >> owner)) return false;
    *uid = static_cast<uid_t>(owner);
    return true;
  }
  return false;
}

// The address words and port of an endpoint as the socket-diagnostics
// interface names them (IPv4 in the first word).
void DiagEndpoint(const sockaddr_storage& address, __be32 words[4], __be16* port) {
  memset(words, 0, 4 * sizeof(__be32));
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    words[0] = v4.sin_addr.s_addr;
    *port = v4.sin_port;
    return;
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  memcpy(words, v6.sin6_addr.s6_addr, 16);
  *port = v6.sin6_port;
}

// Asks the kernel for the one socket whose local end is `local` and remote
// end `remote` (a lookup, not a listing of every socket, so a flood of
// connections costs little each). True with *uid set when it was found;
// false when it was not or the interface is missing.
bool QuerySocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote,
                      uid_t* uid) {
  const int query = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (query < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(local.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  DiagEndpoint(local, message.request.id.idiag_src, &message.request.id.idiag_sport);
  DiagEndpoint(remote, message.request.id.idiag_dst, &message.request.id.idiag_dport);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(query, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
    alignas(nlmsghdr) char answer[8192];
    pollfd readable{query, POLLIN, 0};
    // The kernel answers at once; the wait only guards against a kernel
    // that never does.
    const ssize_t got = poll(&readable, 1, 1000) == 1 ? recv(query, answer, sizeof(answer), 0) : -1;
    const nlmsghdr* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) &&
        NLMSG_OK(reply, static_cast<size_t>(got)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      *uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply))->idiag_uid;
      found = true;
    }
  }
  close(query);
  return found;
}

// The owner of the socket whose local end is `theirs` and remote end
// `ours`.
bool PeerUid(const sockaddr_storage& ours, const sockaddr_storage& theirs, uid_t* uid) {
  // The peer's socket has the ends the other way round.
  if (QuerySocketOwner(theirs, ours, uid)) return true;
  // Without the diagnostics interface, the tables; there the peer's socket
  // is an IPv4 or an IPv6 one whatever ours is.
  for (bool six : {false, true}) {
    if (FindInTable(six ? "/proc/net/tcp6" : "/proc/net/tcp", TableEndpoint(theirs, six),
                    TableEndpoint(ours, six), uid)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool LoopbackPeerUid(int fd, uid_t* uid) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_size = sizeof(ours), theirs_size = sizeof(theirs);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0 ||
      ours.ss_family != theirs.ss_family) {
    return false;
  }
  return PeerUid(ours, theirs, uid);
}

bool IsOwnUsersPeerAt(const char* peer_address, int peer_port, int local_port) {
  if (!peer_address || peer_port <= 0 || peer_port > 65535 || local_port <= 0 ||
      local_port > 65535) {
    return false;
  }
  sockaddr_storage ours{}, theirs{};
  auto& our_v4 = reinterpret_cast<sockaddr_in&>(ours);
  our_v4.sin_family = AF_INET;
  our_v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  our_v4.sin_port = htons(static_cast<uint16_t>(local_port));
  auto& their_v4 = reinterpret_cast<sockaddr_in&>(theirs);
  auto& their_v6 = reinterpret_cast<sockaddr_in6&>(theirs);
  if (inet_pton(AF_INET, peer_address, &their_v4.sin_addr) == 1) {
    their_v4.sin_family = AF_INET;
    their_v4.sin_port = htons(static_cast<uint16_t>(peer_port));
  } else if (inet_pton(AF_INET6, peer_address, &their_v6.sin6_addr) == 1 &&
             IN6_IS_ADDR_V4MAPPED(&their_v6.sin6_addr)) {
    // The server's socket is IPv4; so is its view of the peer.
    their_v4.sin_family = AF_INET;
    memcpy(&their_v4.sin_addr, their_v6.sin6_addr.s6_addr + 12, 4);
    their_v4.sin_port = htons(static_cast<uint16_t>(peer_port));
  } else {
    return false;
  }
  uid_t uid = 0;
  return PeerUid(ours, theirs, &uid) && uid == geteuid();
}

bool IsOwnUsersPeer(int fd) {
  uid_t uid = 0;
  return LoopbackPeerUid(fd, &uid) && uid == geteuid();
}

}  // namespace cef_runtime
