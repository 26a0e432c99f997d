#include "shell/linux/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/x11_display_loss.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lwv_shell {

namespace {

constexpr char kLockFileName[] = "instance.lock";
// Longer than any process id.
constexpr size_t kPidTextSize = 32;
// How _NET_ACTIVE_WINDOW names a request made on the user's behalf (as a
// pager or task bar does), which window managers honour over focus
// stealing prevention.
constexpr long kSourceIndicationUser = 2;

pid_t ReadPid(int fd) {
  char text[kPidTextSize] = {0};
  const ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
  if (got <= 0) return 0;
  const long pid = strtol(text, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// The _NET_WM_PID of `window`, 0 when it has none.
pid_t WindowPid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

void Activate(Display* display, Window root, Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = kSourceIndicationUser;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XRaiseWindow(display, window);
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& app_data_folder,
                                                    bool* held_elsewhere, pid_t* holder) {
  *held_elsewhere = false;
  *holder = 0;
  const std::string path = app_data_folder + "/" + kLockFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // O_NOFOLLOW refuses a symbolic link with ELOOP. Read before the log
    // line's own calls can change it.
    const int error = errno;
    LOG(ERROR) << "The instance lock " << path << " cannot be opened ("
               << core::SystemErrorText(error)
               << "); the shell runs without it, and a second start is not kept out";
    return nullptr;
  }
  std::unique_ptr<InstanceLock> lock(new InstanceLock(fd));
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    *held_elsewhere = error == EWOULDBLOCK;
    if (*held_elsewhere) {
      *holder = ReadPid(fd);
    } else {
      LOG(ERROR) << "The instance lock " << path << " cannot be taken ("
                 << core::SystemErrorText(error)
                 << "); the shell runs without it, and a second start is not kept out";
    }
    return nullptr;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    LOG(WARNING) << "The instance lock " << path << " cannot name this process";
  }
  return lock;
}

InstanceLock::~InstanceLock() { close(fd_); }

// Other clients' windows may go while the tree is walked: a request about
// one that went fails, and the window is passed over, instead of Xlib's
// default handler ending this start.
namespace {
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

bool BringWindowsOfProcessToFront(pid_t pid) {
  if (pid <= 0) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  std::atomic<bool> lost{false};
  cef_runtime::KeepThreadOnDisplayLoss(display, &lost);
  // This start has no other X connection yet: the handler is the
  // process's for this walk only.
  const XErrorHandler previous_handler = XSetErrorHandler(&IgnoreXError);
  const Window root = DefaultRootWindow(display);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  bool found = false;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      // A window manager's frame holds the window one level down.
      Window window = children[i];
      Window* inner = nullptr;
      unsigned int inner_count = 0;
      if (WindowPid(display, window, pid_atom) != pid &&
          XQueryTree(display, window, &root_return, &parent, &inner, &inner_count)) {
        window = 0;
        for (unsigned int j = 0; j < inner_count && !window; ++j) {
          if (WindowPid(display, inner[j], pid_atom) == pid) window = inner[j];
        }
      }
      if (inner) XFree(inner);
      if (!window) continue;
      Activate(display, root, window);
      found = true;
    }
  }
  if (children) XFree(children);
  XSync(display, False);
  XSetErrorHandler(previous_handler);
  XCloseDisplay(display);
  return found;
}

}  // namespace lwv_shell
