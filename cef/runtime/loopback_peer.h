// Who is at the other end of a loopback TCP connection. Any local account
// can connect to a server on 127.0.0.1; the servers the shell runs there
// serve only the account that runs it, and ask here whose the peer's socket
// is. On Linux the kernel lists every TCP socket with its owner in
// /proc/net/tcp and /proc/net/tcp6: the peer's socket is the one whose
// local end is the connection's remote end. The kernel's socket
// diagnostics (sock_diag) answer the same for one socket without listing
// them all, and are asked first.

#ifndef CEF_RUNTIME_LOOPBACK_PEER_H_
#define CEF_RUNTIME_LOOPBACK_PEER_H_

#include <sys/types.h>

namespace cef_runtime {

// The user owning the socket at the far end of the connected loopback TCP
// socket `fd`. False when it cannot be told (not a loopback IPv4 or IPv6
// connection, the peer already gone, the tables unreadable).
bool LoopbackPeerUid(int fd, uid_t* uid);

// True when the peer of `fd` belongs to the user this process runs as;
// false for any other user and whenever the owner cannot be told.
bool IsOwnUsersPeer(int fd);

// As IsOwnUsersPeer, for a connection to 127.0.0.1:local_port from
// `peer_address` (a numeric IPv4 or IPv6 address) and `peer_port`, for a
// server that names its connections only so.
bool IsOwnUsersPeerAt(const char* peer_address, int peer_port, int local_port);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_LOOPBACK_PEER_H_
