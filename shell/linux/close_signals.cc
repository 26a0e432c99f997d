#include "shell/linux/close_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <utility>

#include "include/base/cef_bind.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "dialog_manager/dialog_manager.h"
#include "include/cef_app.h"
#include "shell/core/logging.h"

// After the layer's headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>

namespace lwv_shell {

namespace {

// The write end of the running watcher's pipe; -1 when none runs.
std::atomic<int> g_signal_write_fd{-1};

// The byte that ends the watcher's thread; signal numbers are never 0.
constexpr char kStopByte = 0;

void OnCloseSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_signal_write_fd.load();
  const char byte = static_cast<char>(signal_number);
  // A full pipe already holds a request: this one may be dropped.
  if (fd >= 0) (void)!write(fd, &byte, 1);
  errno = saved_errno;
}

void RunOnUi(std::function<void(int)> on_signal, int signal_number) { on_signal(signal_number); }

// The window manager's message for a press of `window`'s close button.
struct CloseButtonPress {
  ::Window window;
  ::Atom protocols;
  ::Atom delete_window;
};

Bool IsCloseButtonPress(Display* /*display*/, XEvent* event, XPointer arg) {
  const auto* press = reinterpret_cast<const CloseButtonPress*>(arg);
  return event->type == ClientMessage && event->xclient.window == press->window &&
         event->xclient.message_type == press->protocols && event->xclient.format == 32 &&
         static_cast<::Atom>(event->xclient.data.l[0]) == press->delete_window;
}

// In a dialog's wait. Another thread's dialog must not read TID_UI's
// connection; TID_UI itself is not reading it while it waits here.
void CloseIfButtonPressed(const std::function<unsigned long()>& main_window,
                          const std::function<void()>& on_close) {
  if (!CefCurrentlyOn(TID_UI)) return;
  Display* display = cef_get_xdisplay();
  const unsigned long window = main_window();
  if (!display || !window) return;
  CloseButtonPress press = {window, XInternAtom(display, "WM_PROTOCOLS", False),
                            XInternAtom(display, "WM_DELETE_WINDOW", False)};
  XEvent event;
  if (!XCheckIfEvent(display, &event, &IsCloseButtonPress, reinterpret_cast<XPointer>(&press))) {
    return;
  }
  LOG(INFO) << "The close button was pressed while a native dialog was open: the dialog is "
               "cancelled and the shell closes";
  dialog_manager::CancelDialogsForShutdown();
  CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                          [](std::function<void()> close) { close(); }, on_close)));
}

}  // namespace

std::unique_ptr<CloseSignalWatcher> CloseSignalWatcher::Start(
    std::function<void(int)> on_signal) {
  std::unique_ptr<CloseSignalWatcher> watcher(new CloseSignalWatcher());
  int fds[2];
  if (g_signal_write_fd.load() >= 0 || pipe2(fds, O_CLOEXEC) != 0) {
    LOG(ERROR) << "Close signals cannot be watched: no pipe";
    return nullptr;
  }
  watcher->read_fd_ = fds[0];
  watcher->write_fd_ = fds[1];
  watcher->on_signal_ = std::move(on_signal);
  try {
    watcher->thread_ = std::thread(&CloseSignalWatcher::Watch, watcher.get());
    pthread_setname_np(watcher->thread_.native_handle(), "lwv-signals");
  } catch (const std::system_error&) {
    LOG(ERROR) << "Close signals cannot be watched: no thread";
    return nullptr;  // the destructor closes the pipe
  }
  g_signal_write_fd = watcher->write_fd_;
  struct sigaction action = {};
  action.sa_handler = &OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &watcher->previous_term_);
  sigaction(SIGINT, &action, &watcher->previous_int_);
  return watcher;
}

CloseSignalWatcher::~CloseSignalWatcher() {
  if (thread_.joinable()) {
    sigaction(SIGTERM, &previous_term_, nullptr);
    sigaction(SIGINT, &previous_int_, nullptr);
    g_signal_write_fd = -1;
    ssize_t written;
    do {
      written = write(write_fd_, &kStopByte, 1);
    } while (written < 0 && errno == EINTR);
    thread_.join();
  }
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

void CloseSignalWatcher::Watch() {
  for (;;) {
    char byte = kStopByte;
    const ssize_t got = read(read_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kStopByte) return;
    // A native dialog holds the thread it runs on, TID_UI among them, until
    // the user closes it; the close cannot wait for a user, so dialogs are
    // ended from here.
    dialog_manager::CancelDialogsForShutdown();
    CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(&RunOnUi, on_signal_,
                                                            static_cast<int>(byte))));
  }
}

void WatchCloseButtonDuringDialogs(std::function<unsigned long()> main_window,
                                   std::function<void()> on_close) {
  dialog_manager::SetWaitObserver([main_window, on_close] {
    CloseIfButtonPressed(main_window, on_close);
  });
}

void StopWatchingCloseButtonDuringDialogs() { dialog_manager::SetWaitObserver(nullptr); }

}  // namespace lwv_shell
