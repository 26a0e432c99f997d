// A hostile local client for the loopback servers: a process of its own
// (so its descriptors count against its own limit, not the test's) that
// opens many connections to one port, sends the same bytes on each and then
// holds them without a word more, until the object goes. And facts about a
// process that such a client must not be able to drive up.

#ifndef TESTS_SUPPORT_HELD_CONNECTIONS_H_
#define TESTS_SUPPORT_HELD_CONNECTIONS_H_

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace lwv_test {

class HeldConnections {
 public:
  // Opens up to `count` connections to 127.0.0.1:port one after another
  // (each waits to be connected before the next), sending `request` on each
  // (nothing when empty); as the unprivileged user when `unprivileged` and
  // the tests run as root. Returns once all are open or the client gave up.
  HeldConnections(int port, int count, const std::string& request, bool unprivileged = false);
  ~HeldConnections();  // ends the client, closing every connection
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // How many connections the client opened (-1 when it did not run).
  int opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int opened_ = -1;
};

// A non-blocking connection to 127.0.0.1:port on its way; -1 when it
// cannot be started.
int StartLoopbackConnection(int port);

// A whole request head for a stream address a client cannot know,
// announcing a large body that never comes.
extern const char kHeadAnnouncingABody[];

// A HeldConnections client for each of `ports`, each holding `count`
// connections with `request`; fails the current test for one that could
// not open them all.
std::vector<std::unique_ptr<HeldConnections>> HoldOnEveryPort(const std::vector<int>& ports,
                                                              int count,
                                                              const std::string& request);

// The most connections a client process can hold besides a few descriptors
// of its own: `wanted`, or fewer under the process's hard limit.
int HoldableConnections(int wanted);

// Entries of /proc/<pid>/fd and /proc/<pid>/task: the descriptors and the
// threads of a process; -1 when it cannot be read.
int OpenDescriptors(pid_t pid);
int ThreadCount(pid_t pid);

// The ports a process listens on at 127.0.0.1.
std::vector<int> LoopbackListeningPorts(pid_t pid);
inline std::vector<int> OwnLoopbackListeningPorts() { return LoopbackListeningPorts(getpid()); }

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_HELD_CONNECTIONS_H_
