// The embedded HTTP server under the preview servers and the sign-in
// server: one CivetWeb server listening on one loopback address, with the
// few ways of answering a request that those servers use.
//
// Threads. CivetWeb accepts connections and answers requests on threads of
// its own, from Start until Stop; the request handler runs on those
// threads, several requests at a time, so it must only read what it shares.
// The owner keeps the server on a thread of its own (a StoppableThread)
// whose loop is
//     while (!IsStopRequested()) wrapper->Poll();
//     wrapper->Stop();
// Poll serves nothing itself (but for closing idle connections while every
// thread is taken, see below): it waits up to poll_timeout_ms while CivetWeb
// serves, so the loop notices a stop request within that time. Stop ends
// the server and returns once no handler runs any more. Start, Poll and
// Stop belong to the owner: Start before its thread starts, Poll and Stop
// on that thread (or Stop in place of the thread when it never started).
//
// Whom the server serves: only the account that runs it. A connection whose
// peer socket belongs to another user (any local account can reach
// 127.0.0.1) is cut as it starts, before its request is read.
//
// What the server refuses before the handler sees a request: a Host other
// than localhost, 127.0.0.1 or [::1] with the server's port gets 421 (a
// page whose name was made to lead to the loopback interface must not read
// the server), a path with an encoded NUL gets 400, and a request gets 404
// when what answering it could open (the file or folder the path names, a
// folder's index page, the ".gz" twin CivetWeb may send in a file's place,
// or the ".htpasswd" CivetWeb reads in that folder or the one holding the
// file) is anything but a regular file or folder, or leads outside the
// document root once its links are followed.
//
// How long a connection may hold one of the server's threads (a fixed pool;
// a connection holds one from its start to its end) without a request. A
// client has 10 s to send its request head; a connection that is slower is
// closed. While every thread holds a connection, Poll closes each
// connection that for 250 ms has had no request being answered and no bytes
// waiting to be read, so that a local process holding hundreds of idle
// connections delays others by a fraction of a second per round of threads
// instead of by the head deadline.
//
// What the server does on its own. A request that the handler leaves to
// CivetWeb (result 0) is answered from the document root: files, index
// pages, directory listings, redirects of folders to their address with a
// '/', and 404 for what is missing. Request paths are decoded and their dot
// segments removed before anything sees them, so no answer comes from
// outside the document root. Nothing in the folder is ever run: CGI
// programs and server-side includes are switched off, and PUT and DELETE
// are refused. Every answer to a file says "Cache-Control: no-cache,
// no-store, must-revalidate", and no cross-origin header is added unless
// ServeDirectory adds it.

#ifndef SHELL_HTTP_SERVER_MONGOOSE_WRAPPER_H_
#define SHELL_HTTP_SERVER_MONGOOSE_WRAPPER_H_

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "runtime/mutex.h"
#include "shell/core/posix_file_utils.h"

struct mg_callbacks;
struct mg_connection;
struct mg_context;
struct mg_request_info;

namespace lwv_shell {
namespace http_server {

class MongooseWrapper {
 public:
  // Called on one of CivetWeb's threads for each complete request, with the
  // user data given to Start. Returns the HTTP status it sent (any non-zero
  // value when it answered nothing at all), or 0 to leave the request to
  // CivetWeb's own serving from the document root.
  typedef int (*RequestHandler)(MongooseWrapper* wrapper, mg_connection* connection,
                                const mg_request_info* request, void* user_data);

  MongooseWrapper() = default;
  MongooseWrapper(const MongooseWrapper&) = delete;
  MongooseWrapper& operator=(const MongooseWrapper&) = delete;
  // Stops a server that is still running.
  virtual ~MongooseWrapper();

  // Starts serving on listen_address ("127.0.0.1:0" lets the system choose
  // the port; port() tells which). document_root may be null or empty for a
  // server that serves no files. Until Stop, the port is also held, bound
  // but not listened on, on [::1] (where browsers look first for
  // "localhost"); when another program holds it there, a system-chosen
  // port is tried again a few times. False, with an ERROR line but for
  // wrong arguments, when the server could not start (the document root
  // cannot be resolved, the address or its [::1] twin cannot be bound, a
  // thread cannot be created, or the wrapper already runs a server).
  virtual bool Start(const char* document_root, void* user_data, const char* listen_address,
                     RequestHandler handler);

  // Waits poll_timeout_ms (see above).
  virtual void Poll();

  // Answers a GET or HEAD request for a file below the document root:
  // the file itself, or one byte range of it (206, or 416 for a range that
  // starts past its end; a request for several ranges gets the whole file),
  // with its MIME type by extension. A folder's address ending in '/' gives
  // its index.html or index.htm. When the request's Origin header is the
  // static-content service's origin over http or https (ignoring case),
  // the answer carries "access-control-allow-origin" with the Origin sent.
  // Returns the status sent, or 0 for anything else (other methods, folders
  // without an index page, missing files), which CivetWeb then answers.
  virtual int ServeDirectory(mg_connection* connection, const mg_request_info* request);

  // The request's decoded path, without its query, equals `path` ignoring
  // case.
  virtual bool MatchUri(const mg_request_info* request, const char* path);

  // Sends the browser that completed a sign-in on to the sign-in site's
  // success page (302 with a small HTML body) and hands back the request's
  // query string as received, without '?' and not decoded. False, with
  // nothing sent, for a null argument or a request without a query string
  // or with an empty one.
  virtual bool SendOAuthRedirect(mg_connection* connection, const mg_request_info* request,
                                 std::string* query);

  // Answers "HTTP/1.1 404 NOT_FOUND" with the text/plain body
  // "ERROR: 404 NOT_FOUND".
  virtual void SendNotFound(mg_connection* connection);

  // Ends the server: closes the listener and every connection and returns
  // once CivetWeb's threads have ended. Nothing for a wrapper not running.
  virtual void Stop();

  // The port the server listens on; 0 when it does not run.
  int port() const { return port_; }

  const std::string& document_root() const { return document_root_; }

  int poll_timeout_ms() const { return poll_timeout_ms_; }

 private:
  // Starts CivetWeb on listen_address and sets context_ and port_; false,
  // with an ERROR line, when it cannot.
  bool Listen(const mg_callbacks* callbacks, const char** options, const char* listen_address);
  static MongooseWrapper* OfConnection(const mg_connection* connection);
  static int OnNewConnection(const mg_connection* connection, void** data);
  static void OnConnectionClose(const mg_connection* connection);
  // Shuts every connection of the server whose peer socket the kernel says
  // is another user's; each connection is asked about once.
  void CutOtherAccountsConnections();
  static int OnBeginRequest(mg_connection* connection);
  static void OnEndRequest(const mg_connection* connection, int status);
  // On Poll's thread, while every thread holds a connection: shuts each
  // connection of the server that has no bytes waiting to be read and no
  // request being answered, and was seen so by the calls before for
  // kCrowdedHeadWait.
  void CutIdleConnections();
  bool IsAnswering(const std::string& peer);

  mg_context* context_ = nullptr;
  std::string document_root_;
  std::string canonical_root_;  // its links resolved; "" without a root
  // The port's [::1] twin, bound while the server runs (see Start).
  file_io::ScopedFd ipv6_twin_;
  int poll_timeout_ms_ = 100;
  // Read by the request handler on CivetWeb's threads.
  std::atomic<int> port_{0};
  // Connections CivetWeb's threads hold, counted on those threads.
  std::atomic<int> open_connections_{0};
  cef_runtime::Mutex own_peers_mutex_;
  // The server's open connections known to be this user's, as "descriptor
  // address port".
  std::set<std::string> own_users_peers_ ABSL_GUARDED_BY(own_peers_mutex_);
  cef_runtime::Mutex answering_mutex_;
  // The peers ("address port") of the requests being answered.
  std::set<std::string> answering_ ABSL_GUARDED_BY(answering_mutex_);
  // Since when CutIdleConnections has seen each idle connection, by peer;
  // Poll's thread only.
  std::map<std::string, std::chrono::steady_clock::time_point> idle_since_;
  RequestHandler handler_ = nullptr;
  void* user_data_ = nullptr;
};

}  // namespace http_server
}  // namespace lwv_shell

#endif  // SHELL_HTTP_SERVER_MONGOOSE_WRAPPER_H_
