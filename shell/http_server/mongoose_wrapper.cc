#include "shell/http_server/mongoose_wrapper.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/loopback_peer.h"
#include "runtime/mutex.h"
#include "shell/core/logging.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/synchronization.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace http_server {

namespace {

using file_io::ScopedFd;

// ---- CivetWeb's settings ----

// Worker threads. CivetWeb gives each open connection a thread of its own
// for as long as the connection stays open, a client still sending its
// request head included, so this is how many connections are served at
// once; further ones wait, in the order they came, for a free thread. A
// browser opens six per server, more with several tabs; the rest is room
// for local clients that open connections and are slow to use them.
constexpr int kWorkerThreads = 160;
// How long a client may take to send its request head (and, later, to take
// each piece of an answer) before its connection is closed and its thread
// freed: long enough for any real client on the loopback interface.
constexpr char kRequestTimeoutMs[] = "10000";
// How long an idle kept-alive connection holds its thread.
constexpr char kKeepAliveTimeoutMs[] = "500";
// Connections the kernel completes and keeps, in order, until CivetWeb takes
// them: room for a local process's hundreds of held connections besides the
// browser's, whose connections then wait their turn (see kCrowdedHeadWait)
// instead of being dropped, which the browser would notice only after a
// second or more, when it tries to connect again.
constexpr char kListenBacklog[] = "1024";
// While every thread holds a connection, a connection that for this long
// has had no request being answered and no bytes waiting to be read is
// closed, so that those waiting behind it get a thread. A browser sends its
// request head as it connects, and sends it again on a new connection when
// one it opened ahead of need was closed; a local process that opens
// hundreds of connections and sends nothing, or a byte now and then, is
// what takes every thread. Each of its connections then holds a thread for
// about this long (plus a poll period) instead of the head deadline: 400
// of them ahead of a request delay it by about (400 / 160 + 1) * 350 ms.
constexpr auto kCrowdedHeadWait = std::chrono::milliseconds(250);
// The Host values a browser sends for the server's own addresses, ":" and
// the port following. Any other Host comes from a page whose own name was
// made to lead to 127.0.0.1: the browser would treat the answer as that
// site's own, so the folder would be open to it.
constexpr const char* kLoopbackHostNames[] = {"localhost", "127.0.0.1", "[::1]"};

// How many ports a start tries when the system chooses the port and another
// program already holds the port's IPv6 twin (see HoldIpv6Twin): such a
// clash is rare, so a few tries are plenty, and a start that keeps clashing
// fails instead of looping.
constexpr int kListenAttempts = 4;
// Room for CivetWeb's own reason when it cannot start.
constexpr size_t kStartErrorSize = 256;

constexpr char kNoCache[] = "no-cache, no-store, must-revalidate";

// The pages that stand for a folder whose address ends in '/', in the order
// they are looked for.
constexpr const char* kIndexPages[] = {"index.html", "index.htm"};

// The password file CivetWeb reads, if it exists, before it answers a
// request itself.
constexpr char kPasswordFile[] = ".htpasswd";

// Files up to this size are answered in one write; larger ones are read
// and sent in pieces of this size.
constexpr int64_t kChunkSize = 64 * 1024;

// Web file types that CivetWeb's own table lacks; browsers refuse module
// scripts and streamed WebAssembly under any other type.
struct MimeTypeEntry {
  const char* extension;
  const char* type;
};
constexpr MimeTypeEntry kExtraMimeTypes[] = {
    {".mjs", "text/javascript"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
};

// The sign-in site's page that a completed sign-in is sent on to.
std::string OAuthSuccessPageUrl() {
  return std::string("https://") + core::kSignInHost + "/oauth/success.html";
}

// ---- Helpers ----

bool IsOwnHost(const char* host, int port) {
  if (!host) return false;
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : kLoopbackHostNames) {
    if (strcasecmp(host, (name + suffix).c_str()) == 0) return true;
  }
  return false;
}

// True when the request's path held an encoded NUL, which ends the decoded
// path early ("/a.txt%00.html" would name a.txt).
//
// CivetWeb hands over the path already decoded, in place in its request
// buffer, where the raw path ran up to the '?' of the query or the blanks
// before "HTTP/" (all of them NUL now). Decoding only shrinks the text, so
// a clean path is followed by its terminator, the leftover raw bytes and
// NULs only; a decoded NUL leaves a NUL before leftover bytes instead.
bool HasEncodedNul(const mg_request_info* request) {
  const char* uri = request->request_uri;
  const char* version = request->http_version;
  if (!uri) return false;
  if (strstr(uri, "%00")) return true;  // in case it comes undecoded
  const char* end = request->query_string ? request->query_string - 1 : nullptr;
  if (!end) {
    constexpr size_t kVersionPrefix = sizeof("HTTP/") - 1;
    if (!version || version < uri + kVersionPrefix) return false;
    end = version - kVersionPrefix;
  }
  bool after_nul = false;
  for (const char* p = uri + strlen(uri) + 1; p < end; ++p) {
    if (*p == '\0') {
      after_nul = true;
    } else if (after_nul) {
      return true;
    }
  }
  return false;
}

// A short answer without a body that ends the connection.
void SendStatusOnly(mg_connection* connection, int status, const char* reason) {
  mg_printf(connection, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            status, reason);
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(0); });
}

std::string ExtraMimeTypesOption() {
  std::string option;
  for (const MimeTypeEntry& entry : kExtraMimeTypes) {
    if (!option.empty()) option += ',';
    option += std::string(entry.extension) + '=' + entry.type;
  }
  return option;
}

std::string IndexFilesOption() {
  std::string option;
  for (const char* index : kIndexPages) {
    if (!option.empty()) option += ',';
    option += index;
  }
  return option;
}

const char* MimeTypeForPath(const std::string& path) {
  for (const MimeTypeEntry& entry : kExtraMimeTypes) {
    const size_t length = strlen(entry.extension);
    if (path.size() > length &&
        strcasecmp(path.c_str() + path.size() - length, entry.extension) == 0) {
      return entry.type;
    }
  }
  return mg_get_builtin_mime_type(path.c_str());
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when a segment of the path is "..". CivetWeb removes them before the
// handler sees the path; one left over means the path is not what it seems.
bool HasParentSegment(const char* path) {
  const char* segment = path;
  while (segment) {
    if (strncmp(segment, "/..", 3) == 0 && (segment[3] == '/' || segment[3] == '\0')) {
      return true;
    }
    segment = strchr(segment + 1, '/');
  }
  return false;
}

// The regular file below `root` that the request's cleaned path names (a
// folder's path ending in '/' names its index page); false for none.
bool MapRequestToFile(const std::string& root, const mg_request_info* request,
                      std::string* path) {
  const char* uri = request->local_uri;
  if (root.empty() || !uri || uri[0] != '/' || HasParentSegment(uri)) return false;
  const std::string mapped = root + uri;
  if (IsRegularFile(mapped)) {
    *path = mapped;
    return true;
  }
  if (mapped.back() != '/' || !IsDirectory(mapped)) return false;
  for (const char* index : kIndexPages) {
    if (IsRegularFile(mapped + index)) {
      *path = mapped + index;
      return true;
    }
  }
  return false;
}

// The header line that lets the static-content service read the answer
// across origins, or "" for any other origin.
std::string AllowOriginHeader(mg_connection* connection) {
  const char* origin = mg_get_header(connection, "Origin");
  if (!origin) return std::string();
  for (const char* scheme : {"http://", "https://"}) {
    const std::string allowed = std::string(scheme) + core::kStaticContentDomain;
    if (strcasecmp(origin, allowed.c_str()) == 0) {
      return std::string("access-control-allow-origin: ") + origin + "\r\n";
    }
  }
  return std::string();
}

// Appends `length` bytes of the file from `offset` to *out; false when the
// file ended early.
bool AppendFileBytes(int fd, int64_t offset, int64_t length, std::string* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(length));
  ssize_t got;
  do {
    got = pread(fd, &(*out)[start], static_cast<size_t>(length), offset);
  } while (got < 0 && errno == EINTR);
  out->resize(start + static_cast<size_t>(std::max<ssize_t>(got, 0)));
  return got == length;
}

// Sends `length` bytes of the file from `offset` in pieces; false when the
// file ended early or the connection failed.
bool SendFileBytes(mg_connection* connection, int fd, int64_t offset, int64_t length) {
  std::string piece;
  while (length > 0) {
    const int64_t want = std::min<int64_t>(length, kChunkSize);
    piece.clear();
    const bool whole = AppendFileBytes(fd, offset, want, &piece);
    if (piece.empty() || mg_write(connection, piece.data(), piece.size()) !=
                             static_cast<int>(piece.size())) {
      return false;
    }
    if (!whole) return false;
    offset += want;
    length -= want;
  }
  return true;
}

void SendRangeNotSatisfiable(mg_connection* connection, int64_t size) {
  char value[32];
  snprintf(value, sizeof(value), "bytes */%" PRId64, size);
  mg_response_header_start(connection, 416);
  mg_response_header_add(connection, "Content-Range", value, -1);
  mg_response_header_add(connection, "Content-Length", "0", -1);
  mg_response_header_send(connection);
}

// The status line and headers of an answer with bytes first..last of a
// file of `size` bytes, a whole file unless `partial`.
std::string FileAnswerHead(const std::string& path, bool partial, int64_t first, int64_t last,
                           int64_t size, const std::string& extra_headers) {
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  char value[96];
  if (core::FormatHttpDate(time(nullptr), value, sizeof(value))) {
    head += std::string("Date: ") + value + "\r\n";
  }
  head += std::string("Content-Type: ") + MimeTypeForPath(path) + "\r\n";
  head += "Content-Length: " + std::to_string(last - first + 1) + "\r\n";
  if (partial) {
    snprintf(value, sizeof(value), "bytes %" PRId64 "-%" PRId64 "/%" PRId64, first, last, size);
    head += std::string("Content-Range: ") + value + "\r\n";
  }
  head += "Accept-Ranges: bytes\r\n";
  head += std::string("Cache-Control: ") + kNoCache + "\r\n";
  return head + extra_headers + "\r\n";
}

// Answers with the file at `path`, or with one byte range of it when
// `range` is given: 206, or 416 for a range that starts past its end.
// civetweb_may_send is false when the request has a Range header, which
// CivetWeb must not see (see ServeDirectory).
//
// CivetWeb's own file answer sends each header line in a packet of its own
// (the sockets do not delay small writes), which costs small files most of
// their speed; here the head and, for files up to kChunkSize, the body go
// out in one write. Larger whole files are left to CivetWeb, which sends
// them with sendfile.
int SendFile(mg_connection* connection, const std::string& path, const core::ByteRange* range,
             bool civetweb_may_send, const std::string& extra_headers, bool send_body) {
  // A FIFO may have taken the file's place since it was checked.
  struct stat info;
  ScopedFd file(file_io::OpenRegularFileForReading(path.c_str(), &info));
  if (!file.valid()) return 0;
  const int64_t size = info.st_size;
  if (range && range->first >= size) {
    SendRangeNotSatisfiable(connection, size);
    return 416;
  }
  if (civetweb_may_send && size > kChunkSize) {
    mg_send_mime_file2(connection, path.c_str(), MimeTypeForPath(path),
                       extra_headers.empty() ? nullptr : extra_headers.c_str());
    return 200;
  }

  const int64_t first = range ? range->first : 0;
  const int64_t last = range && range->last >= 0 && range->last < size ? range->last : size - 1;
  const int64_t length = last - first + 1;
  std::string answer = FileAnswerHead(path, range != nullptr, first, last, size, extra_headers);
  bool complete = true;
  if (send_body && length <= kChunkSize) {
    complete = AppendFileBytes(file.get(), first, length, &answer);
    mg_write(connection, answer.data(), answer.size());
  } else {
    complete = mg_write(connection, answer.data(), answer.size()) ==
                   static_cast<int>(answer.size()) &&
               (!send_body || SendFileBytes(connection, file.get(), first, length));
  }
  // A file that shrank meanwhile leaves the promised length unmet; only
  // closing the connection tells the client.
  if (!complete) mg_disable_connection_keep_alive(connection);
  return range ? 206 : 200;
}

// A connection's peer as "address port", the address numeric as CivetWeb
// writes it.
std::string PeerKey(const char* address, int port) {
  return std::string(address) + " " + std::to_string(port);
}

// The peer of the connected TCP socket `fd` (PeerKey) when its own end is
// at `local_port`; "" for any other descriptor. Other threads own the
// descriptors: they are only asked for their ends.
std::string ConnectionPeer(int fd, int local_port) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_size = sizeof(ours), theirs_size = sizeof(theirs);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0 ||
      ours.ss_family != theirs.ss_family) {
    return std::string();
  }
  char address[INET6_ADDRSTRLEN] = "";
  int our_port = 0, their_port = 0;
  if (ours.ss_family == AF_INET) {
    const auto& their_v4 = reinterpret_cast<const sockaddr_in&>(theirs);
    our_port = ntohs(reinterpret_cast<const sockaddr_in&>(ours).sin_port);
    their_port = ntohs(their_v4.sin_port);
    inet_ntop(AF_INET, &their_v4.sin_addr, address, sizeof(address));
  } else if (ours.ss_family == AF_INET6) {
    const auto& their_v6 = reinterpret_cast<const sockaddr_in6&>(theirs);
    our_port = ntohs(reinterpret_cast<const sockaddr_in6&>(ours).sin6_port);
    their_port = ntohs(their_v6.sin6_port);
    inet_ntop(AF_INET6, &their_v6.sin6_addr, address, sizeof(address));
  }
  return our_port == local_port && local_port > 0 ? PeerKey(address, their_port) : std::string();
}

// A connected TCP socket of this process and its peer (ConnectionPeer).
struct Connection {
  int fd;
  std::string peer;
};

// The connected TCP sockets of this process whose own end is at
// `local_port`.
std::vector<Connection> ConnectionsAt(int local_port) {
  std::vector<Connection> connections;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return connections;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    std::string peer = ConnectionPeer(fd, local_port);
    if (!peer.empty()) connections.push_back({fd, std::move(peer)});
  }
  closedir(folder);
  return connections;
}

// Shuts the connection unless its descriptor has been closed and reused
// since it was listed.
void ShutIfStill(const Connection& connection, int local_port) {
  if (ConnectionPeer(connection.fd, local_port) == connection.peer) {
    shutdown(connection.fd, SHUT_RDWR);
  }
}

// True when `path` leads (its links followed) to `root` or below it; false
// too when it leads nowhere.
bool ResolvesInside(const std::string& path, const std::string& canonical_root) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  const std::string target = resolved;
  free(resolved);
  return target == canonical_root ||
         (target.size() > canonical_root.size() &&
          target.compare(0, canonical_root.size(), canonical_root) == 0 &&
          (canonical_root == "/" || target[canonical_root.size()] == '/'));
}

// The paths that answering a request for `mapped` (the document root and
// the request's path) may open, CivetWeb's own serving included: `mapped`
// itself; for a folder's address ending in '/', its index pages; the ".gz"
// twin of each file among them, which CivetWeb sends in a file's place to a
// client that takes gzip when the file is missing (or is one of 1 KiB or
// more that CivetWeb sends itself); and the password file CivetWeb reads
// first, in the folder `mapped` names or else in the folder holding it.
std::vector<std::string> PathsAnAnswerMayOpen(const std::string& mapped) {
  std::vector<std::string> paths = {mapped};
  if (!mapped.empty() && mapped.back() == '/') {
    for (const char* index : kIndexPages) paths.push_back(mapped + index);
  }
  const size_t named = paths.size();
  for (size_t i = 0; i < named; ++i) {
    if (paths[i].empty() || paths[i].back() != '/') paths.push_back(paths[i] + ".gz");
  }
  struct stat info;
  const bool is_folder = stat(mapped.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  const std::string folder = is_folder ? mapped : mapped.substr(0, mapped.rfind('/'));
  paths.push_back(folder + "/" + kPasswordFile);
  return paths;
}

// True when each of `paths` that exists is a regular file or a folder and
// leads (its links followed) to `canonical_root` or below it. Nothing else
// may be opened: a FIFO's open() waits for a writer, which would hold a
// server thread for good and the server's stop with it, and a device or a
// socket is no file of the project.
bool OpensOnlyFilesInside(const std::vector<std::string>& paths,
                          const std::string& canonical_root) {
  for (const std::string& path : paths) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) continue;  // missing: nothing is opened
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
    if (!ResolvesInside(path, canonical_root)) return false;
  }
  return true;
}

// Opens and at once closes a connection to 127.0.0.1:port.
void Knock(int port) {
  ScopedFd socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

// Binds, without listening, a socket to [::1]:port and hands it to *held.
// Browsers and the C library try [::1] before 127.0.0.1 for "localhost",
// the name the servers' addresses use, and any local account may bind there
// and take the requests meant for this server; while the socket is bound,
// none can (SO_REUSEADDR is left off, so no other socket shares the
// address). Not listening, it refuses connections, so browsers go on to
// 127.0.0.1. Returns 0, or errno when the address cannot be bound.
int HoldIpv6Twin(int port, ScopedFd* held) {
  ScopedFd socket_fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return errno;
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  if (bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return errno;
  }
  held->Reset(socket_fd.Release());
  return 0;
}

// CivetWeb names its threads after itself; these say whose they are. Called
// on each new thread of the server.
void* NameServerThread(const mg_context* /*context*/, int thread_type) {
  static const char* const kNames[] = {"lwv-http-main", "lwv-http-worker", "lwv-http-timer"};
  if (thread_type >= 0 && thread_type < 3) pthread_setname_np(pthread_self(), kNames[thread_type]);
  return nullptr;
}

}  // namespace

MongooseWrapper::~MongooseWrapper() { Stop(); }

bool MongooseWrapper::Start(const char* document_root, void* user_data,
                            const char* listen_address, RequestHandler handler) {
  if (context_ || !listen_address || !handler) return false;
  InitLibraryOnce();
  document_root_ = document_root ? document_root : "";
  handler_ = handler;
  user_data_ = user_data;
  idle_since_.clear();

  const std::string mime_types = ExtraMimeTypesOption();
  const std::string worker_threads = std::to_string(kWorkerThreads);
  const std::string index_files = IndexFilesOption();
  std::vector<const char*> options = {
      "listening_ports", listen_address,
      "num_threads", worker_threads.c_str(),
      "request_timeout_ms", kRequestTimeoutMs,
      "listen_backlog", kListenBacklog,
      "enable_keep_alive", "yes",
      "keep_alive_timeout_ms", kKeepAliveTimeoutMs,
      "tcp_nodelay", "1",
      // Files of the folder are served, never run.
      "cgi_pattern", "",
      "ssi_pattern", "",
      "index_files", index_files.c_str(),
      "enable_directory_listing", "yes",
      "static_file_cache_control", kNoCache,
      // CivetWeb would otherwise allow every origin.
      "access_control_allow_origin", "",
      "extra_mime_types", mime_types.c_str(),
  };
  if (!document_root_.empty()) {
    options.push_back("document_root");
    options.push_back(document_root_.c_str());
  }
  options.push_back(nullptr);

  canonical_root_.clear();
  if (!document_root_.empty()) {
    char* resolved = realpath(document_root_.c_str(), nullptr);
    if (!resolved) {
      const int error = errno;  // before the log line's own calls can change it
      LOG(ERROR) << "Cannot serve " << document_root_ << ": " << core::SystemErrorText(error);
      return false;
    }
    canonical_root_ = resolved;
    free(resolved);
  }

  mg_callbacks callbacks = {};
  callbacks.init_thread = &NameServerThread;
  callbacks.init_connection = &MongooseWrapper::OnNewConnection;
  callbacks.connection_close = &MongooseWrapper::OnConnectionClose;
  callbacks.begin_request = &MongooseWrapper::OnBeginRequest;
  callbacks.end_request = &MongooseWrapper::OnEndRequest;
  // Another port only helps when the system chooses it.
  const size_t address_length = strlen(listen_address);
  const bool any_port =
      address_length >= 2 && strcmp(listen_address + address_length - 2, ":0") == 0;
  for (int attempt = 1;; ++attempt) {
    if (!Listen(&callbacks, options.data(), listen_address)) return false;
    const int error = HoldIpv6Twin(port_, &ipv6_twin_);
    // A host without an IPv6 loopback has no twin for anyone to take.
    if (error == 0 || error == EADDRNOTAVAIL || error == EAFNOSUPPORT) return true;
    const int port = port_;
    MongooseWrapper::Stop();
    if (error != EADDRINUSE || !any_port || attempt == kListenAttempts) {
      LOG(ERROR) << "Cannot hold [::1]:" << port << " beside " << listen_address << ": "
                 << core::SystemErrorText(error);
      return false;
    }
    LOG(WARNING) << "Another program holds [::1]:" << port << "; trying another port";
  }
}

bool MongooseWrapper::Listen(const mg_callbacks* callbacks, const char** options,
                             const char* listen_address) {
  // The handler is in place before CivetWeb starts, so no request is ever
  // answered without it.
  mg_init_data init = {};
  init.callbacks = callbacks;
  init.user_data = this;
  init.configuration_options = options;
  unsigned error_code = 0;
  char error_text[kStartErrorSize] = "";
  mg_error_data error = {};
  error.code = &error_code;
  error.text = error_text;
  error.text_buffer_size = sizeof(error_text);
  context_ = mg_start2(&init, &error);
  if (!context_) {
    LOG(ERROR) << "Cannot listen on " << listen_address << ": " << error_text;
    return false;
  }
  mg_server_port ports[1] = {};
  if (mg_get_server_ports(context_, 1, ports) < 1 || ports[0].port <= 0) {
    LOG(ERROR) << "No port to be found after listening on " << listen_address;
    mg_stop(context_);
    context_ = nullptr;
    return false;
  }
  port_ = ports[0].port;
  return true;
}

void MongooseWrapper::Poll() {
  if (open_connections_ >= kWorkerThreads) {
    CutIdleConnections();
  } else {
    idle_since_.clear();
  }
  core::SleepMs(poll_timeout_ms_);
}

void MongooseWrapper::CutIdleConnections() {
  const auto now = std::chrono::steady_clock::now();
  const int port = port_;
  std::map<std::string, std::chrono::steady_clock::time_point> still_idle;
  for (const Connection& connection : ConnectionsAt(port)) {
    // Bytes that CivetWeb has still to read (a head on its way, or whole)
    // mean the client is talking; they are counted, not read, as the
    // descriptor is another thread's.
    int waiting = 0;
    if (IsAnswering(connection.peer) || ioctl(connection.fd, FIONREAD, &waiting) != 0 ||
        waiting > 0) {
      continue;
    }
    const auto seen = idle_since_.find(connection.peer);
    const auto since = seen == idle_since_.end() ? now : seen->second;
    if (now - since >= kCrowdedHeadWait) {
      ShutIfStill(connection, port);
    } else {
      still_idle[connection.peer] = since;
    }
  }
  idle_since_.swap(still_idle);
}

bool MongooseWrapper::IsAnswering(const std::string& peer) {
  cef_runtime::MutexLock lock(&answering_mutex_);
  return answering_.count(peer) != 0;
}

MongooseWrapper* MongooseWrapper::OfConnection(const mg_connection* connection) {
  const mg_context* context = connection ? mg_get_context(connection) : nullptr;
  return context ? static_cast<MongooseWrapper*>(mg_get_user_data(context)) : nullptr;
}

int MongooseWrapper::OnNewConnection(const mg_connection* connection, void** /*data*/) {
  MongooseWrapper* wrapper = OfConnection(connection);
  if (!wrapper) return 0;
  ++wrapper->open_connections_;
  // Neither the request nor its peer is known here yet: the server's own
  // connections are checked instead.
  wrapper->CutOtherAccountsConnections();
  return 0;
}

void MongooseWrapper::OnConnectionClose(const mg_connection* connection) {
  if (MongooseWrapper* wrapper = OfConnection(connection)) --wrapper->open_connections_;
}

void MongooseWrapper::CutOtherAccountsConnections() {
  const int port = port_;
  // One look at a time, so that none misses a connection another is about
  // to mark as known.
  cef_runtime::MutexLock lock(&own_peers_mutex_);
  std::set<std::string> still_open;
  for (const Connection& connection : ConnectionsAt(port)) {
    // By descriptor too: a peer's address and port alone may come back on
    // a later connection from anyone.
    const std::string known = std::to_string(connection.fd) + " " + connection.peer;
    uid_t owner = 0;
    if (own_users_peers_.count(known) != 0) {
      still_open.insert(known);
    } else if (!cef_runtime::LoopbackPeerUid(connection.fd, &owner)) {
      // A peer the kernel no longer knows (already gone): left to the check
      // of its request.
    } else if (owner == geteuid()) {
      still_open.insert(known);
    } else {
      // Before its request is read, so it holds its thread no longer.
      ShutIfStill(connection, port);
    }
  }
  own_users_peers_.swap(still_open);
}

int MongooseWrapper::OnBeginRequest(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (!request || !request->user_data) return 0;
  MongooseWrapper* wrapper = static_cast<MongooseWrapper*>(request->user_data);
  {
    cef_runtime::MutexLock lock(&wrapper->answering_mutex_);
    wrapper->answering_.insert(PeerKey(request->remote_addr, request->remote_port));
  }
  // In case the connection could not be cut at its start.
  if (!cef_runtime::IsOwnUsersPeerAt(request->remote_addr, request->remote_port,
                                     wrapper->port_)) {
    mg_disable_connection_keep_alive(connection);
    return 1;
  }
  if (!IsOwnHost(mg_get_header(connection, "Host"), wrapper->port_)) {
    SendStatusOnly(connection, 421, "Misdirected Request");
    return 421;
  }
  if (HasEncodedNul(request)) {
    SendStatusOnly(connection, 400, "Bad Request");
    return 400;
  }
  // Nothing outside the folder is served, whatever links inside it say,
  // and nothing in it but files and folders is opened; the handler and
  // CivetWeb may open more than the path names.
  if (!wrapper->canonical_root_.empty() && request->local_uri &&
      !OpensOnlyFilesInside(PathsAnAnswerMayOpen(wrapper->document_root_ + request->local_uri),
                            wrapper->canonical_root_)) {
    wrapper->SendNotFound(connection);
    return 404;
  }
  return wrapper->handler_(wrapper, connection, request, wrapper->user_data_);
}

void MongooseWrapper::OnEndRequest(const mg_connection* connection, int /*status*/) {
  MongooseWrapper* wrapper = OfConnection(connection);
  const mg_request_info* request = mg_get_request_info(connection);
  if (!wrapper || !request) return;
  cef_runtime::MutexLock lock(&wrapper->answering_mutex_);
  wrapper->answering_.erase(PeerKey(request->remote_addr, request->remote_port));
}

int MongooseWrapper::ServeDirectory(mg_connection* connection, const mg_request_info* request) {
  if (!connection || !request || !request->request_method) return 0;
  const bool is_head = strcmp(request->request_method, "HEAD") == 0;
  if (!is_head && strcmp(request->request_method, "GET") != 0) return 0;
  std::string path;
  if (!MapRequestToFile(document_root_, request, &path)) return 0;

  const std::string extra_headers = AllowOriginHeader(connection);
  // CivetWeb's own range code mishandles ranges that run past the end of
  // the file, so no request with a Range header reaches it. One range is
  // served; anything else gets the whole file, as a server may choose.
  std::vector<core::ByteRange> ranges;
  const char* range_header = mg_get_header(connection, "Range");
  const bool one_range =
      range_header && core::ParseByteRanges(range_header, &ranges) && ranges.size() == 1;
  return SendFile(connection, path, one_range ? &ranges[0] : nullptr, !range_header,
                  extra_headers, !is_head);
}

bool MongooseWrapper::MatchUri(const mg_request_info* request, const char* path) {
  if (!request || !request->local_uri || !path) return false;
  return strcasecmp(request->local_uri, path) == 0;
}

bool MongooseWrapper::SendOAuthRedirect(mg_connection* connection, const mg_request_info* request,
                                        std::string* query) {
  if (!connection || !request || !query || !request->query_string ||
      request->query_string[0] == '\0') {
    return false;
  }
  *query = request->query_string;
  const std::string target = OAuthSuccessPageUrl();
  const std::string body =
      "<!DOCTYPE html><html lang='en'><head><title>Redirect</title></head><body><p>Moved to "
      "<a href='" + target + "'>here</a>.</p></body></html>";
  mg_response_header_start(connection, 302);
  mg_response_header_add(connection, "Location", target.c_str(), -1);
  mg_response_header_add(connection, "Content-Type", "text/html", -1);
  mg_response_header_add(connection, "Cache-Control", "no-cache", -1);
  mg_response_header_add(connection, "Content-Length", std::to_string(body.size()).c_str(), -1);
  mg_response_header_send(connection);
  mg_write(connection, body.data(), body.size());
  return true;
}

void MongooseWrapper::SendNotFound(mg_connection* connection) {
  if (!connection) return;
  static const char kAnswer[] =
      "HTTP/1.1 404 NOT_FOUND\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: 20\r\n"
      "\r\n"
      "ERROR: 404 NOT_FOUND";
  mg_write(connection, kAnswer, sizeof(kAnswer) - 1);
}

void MongooseWrapper::Stop() {
  if (!context_) return;
  mg_context* context = context_;
  const int port = port_;
  context_ = nullptr;
  port_ = 0;

  // CivetWeb's listener looks at the stop request only when a connection
  // arrives or its poll times out, every two seconds; knocking at the port
  // meanwhile keeps the stop short.
  struct StopSignal {
    cef_runtime::Mutex mutex;
    cef_runtime::CondVar condition;
    bool stopped ABSL_GUARDED_BY(mutex) = false;
  } stop_signal;
  std::thread knocker;
  try {
    knocker = std::thread([&] {
      cef_runtime::MutexLock lock(&stop_signal.mutex);
      while (!stop_signal.stopped) {
        Knock(port);
        stop_signal.condition.WaitFor(&stop_signal.mutex, std::chrono::milliseconds(10));
      }
    });
    pthread_setname_np(knocker.native_handle(), "lwv-http-knock");
  } catch (const std::system_error&) {
    // Without the knocker the stop only takes longer.
  }
  mg_stop(context);
  {
    cef_runtime::MutexLock lock(&stop_signal.mutex);
    stop_signal.stopped = true;
  }
  stop_signal.condition.SignalAll();
  if (knocker.joinable()) knocker.join();
  // Only now that the port is no longer listened on.
  ipv6_twin_.Reset(-1);
}

}  // namespace http_server
}  // namespace lwv_shell
