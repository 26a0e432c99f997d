#include "runtime/chromium/chromium_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <future>
#include <utility>
#include <vector>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/layer_log.h"

namespace cef_runtime {

namespace {

// How long a page's window may take to appear, and how often it is looked
// for meanwhile.
constexpr int64_t kFindTimeoutMs = 60000;
constexpr int kPollMs = 15;

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

pid_t WindowPid(Display* display, Window window) {
  static Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// Top-level windows of `pid` that are shown, looking one level into window
// manager frames.
void Collect(Display* display, Window window, pid_t pid, int depth,
             std::vector<Window>* found) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (WindowPid(display, children[i]) == pid) {
      if (attributes.map_state == IsViewable && attributes.width > 1 && attributes.height > 1) {
        found->push_back(children[i]);
      }
    } else if (depth > 0 && attributes.map_state == IsViewable) {
      Collect(display, children[i], pid, depth - 1, found);
    }
  }
  if (children) XFree(children);
}

}  // namespace

ChromiumWindows::ChromiumWindows() : thread_(&ChromiumWindows::Run, this) {}

ChromiumWindows::~ChromiumWindows() { Stop(); }

void ChromiumWindows::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void ChromiumWindows::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  wake_.notify_all();
}

void ChromiumWindows::Adopt(BrowserId browser, pid_t pid, unsigned long parent, int width,
                            int height, bool devtools) {
  (void)devtools;
  Post([this, browser, pid, parent, width, height] {
    Adoption& adoption = adoptions_[browser];
    adoption.pid = pid;
    adoption.parent = parent;
    adoption.width = width;
    adoption.height = height;
    adoption.give_up_ms = NowMs() + kFindTimeoutMs;
  });
}

void ChromiumWindows::ExpectDevTools(BrowserId browser) { (void)browser; }

void ChromiumWindows::Resize(BrowserId browser, int width, int height) {
  Post([this, browser, width, height] {
    auto found = adoptions_.find(browser);
    if (found == adoptions_.end()) return;
    found->second.width = width;
    found->second.height = height;
    if (found->second.window && display_) {
      XMoveResizeWindow(AsDisplay(display_), found->second.window, 0, 0,
                        static_cast<unsigned>(std::max(width, 1)),
                        static_cast<unsigned>(std::max(height, 1)));
      XFlush(AsDisplay(display_));
    }
  });
}

void ChromiumWindows::Focus(BrowserId browser) {
  Post([this, browser] {
    auto found = adoptions_.find(browser);
    if (found == adoptions_.end()) return;
    found->second.focus_wanted = true;
    if (found->second.window && display_) {
      XSetInputFocus(AsDisplay(display_), found->second.window, RevertToParent, CurrentTime);
      XFlush(AsDisplay(display_));
      found->second.focus_wanted = false;
    }
  });
}

void ChromiumWindows::Release(BrowserId browser) {
  // Synchronous: the shell's window may be destroyed right after, and with
  // it every window inside it, Chromium's too, unless it was taken out.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    found_.erase(browser);
    if (stopping_) return;
    jobs_.push_back([this, browser, done] {
      auto found = adoptions_.find(browser);
      if (found != adoptions_.end()) {
        if (found->second.window && display_) {
          Display* display = AsDisplay(display_);
          XUnmapWindow(display, found->second.window);
          XReparentWindow(display, found->second.window, DefaultRootWindow(display), 0, 0);
          XSync(display, False);
        }
        adoptions_.erase(found);
      }
      done->set_value();
    });
    wake_.notify_all();
  }
  finished.wait_for(std::chrono::seconds(10));
}

unsigned long ChromiumWindows::WindowOf(BrowserId browser) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = found_.find(browser);
  return found == found_.end() ? 0 : found->second;
}

void ChromiumWindows::Run() {
  for (;;) {
    std::deque<std::function<void()>> jobs;
    bool searching = false;
    for (const auto& entry : adoptions_) searching = searching || !entry.second.window;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (searching) {
        wake_.wait_for(lock, std::chrono::milliseconds(kPollMs),
                       [&] { return stopping_ || !jobs_.empty(); });
      } else {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      }
      if (stopping_) break;
      jobs.swap(jobs_);
    }
    if (!display_ && (!jobs.empty() || searching)) {
      // Errors on this connection (a window that went away between two
      // calls) reach the process's handler, which the layer's views
      // installed when they opened the window adopted into.
      display_ = XOpenDisplay(nullptr);
    }
    for (auto& job : jobs) job();
    if (display_) FindWindows();
  }
  // Jobs still queued (a Release waiting) are run: they only let windows go.
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
  if (display_) XCloseDisplay(AsDisplay(display_));
  display_ = nullptr;
}

void ChromiumWindows::FindWindows() {
  Display* display = AsDisplay(display_);
  const int64_t now = NowMs();
  for (auto& entry : adoptions_) {
    Adoption& adoption = entry.second;
    if (adoption.window || adoption.pid <= 0) continue;
    if (now > adoption.give_up_ms) {
      LayerLog(LOGSEVERITY_ERROR, "Chromium engine: the window of browser " +
                                      std::to_string(entry.first) + " did not appear");
      adoption.pid = 0;
      continue;
    }
    std::vector<Window> windows;
    Collect(display, DefaultRootWindow(display), adoption.pid, 1, &windows);
    for (Window window : windows) {
      if (claimed_.count(window)) continue;
      claimed_.insert(window);
      adoption.window = window;
      XReparentWindow(display, window, adoption.parent, 0, 0);
      XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(std::max(adoption.width, 1)),
                        static_cast<unsigned>(std::max(adoption.height, 1)));
      XMapWindow(display, window);
      if (adoption.focus_wanted) {
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        adoption.focus_wanted = false;
      }
      XSync(display, False);
      std::lock_guard<std::mutex> lock(mutex_);
      found_[entry.first] = window;
      break;
    }
  }
}

}  // namespace cef_runtime
