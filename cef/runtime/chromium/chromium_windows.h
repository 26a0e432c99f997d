// Windowed pages: the headful Chromium's window of each page, found on the
// X server and reparented into the layer's X11 window for the browser, so
// the page shows inside the shell's own top-level window (whose title,
// icon, geometry and close button stay the shell's) and follows its size.
//
// X work runs on a thread of its own with a display connection of its own
// (the layer's connection belongs to TID_UI). Any thread may call in.

#ifndef CEF_RUNTIME_CHROMIUM_CHROMIUM_WINDOWS_H_
#define CEF_RUNTIME_CHROMIUM_CHROMIUM_WINDOWS_H_

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/engine.h"

namespace cef_runtime {

class ChromiumWindows {
 public:
  ChromiumWindows();
  ~ChromiumWindows();  // Stop

  // The page of `browser` has a new window of Chromium `pid` (appearing
  // soon, if not yet): it is put into `parent` at `width` x `height`.
  void Adopt(BrowserId browser, pid_t pid, unsigned long parent, int width, int height,
             bool devtools);
  // A DevTools window is coming for `browser`.
  void ExpectDevTools(BrowserId browser);
  void Resize(BrowserId browser, int width, int height);
  // Gives the page's window the keyboard focus.
  void Focus(BrowserId browser);
  // The page is gone: its window is forgotten (Chromium destroys it).
  void Release(BrowserId browser);
  // The page's window, 0 while not found.
  unsigned long WindowOf(BrowserId browser);
  void Stop();

 private:
  struct Adoption {
    pid_t pid = 0;
    unsigned long parent = 0;
    int width = 0;
    int height = 0;
    unsigned long window = 0;  // Chromium's, once found
    int64_t give_up_ms = 0;
    bool focus_wanted = false;
  };

  void Run();
  void Post(std::function<void()> job);
  void FindWindows();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::map<BrowserId, Adoption> adoptions_;  // X thread only
  std::set<unsigned long> claimed_;          // X thread only
  std::map<BrowserId, unsigned long> found_;  // guarded by mutex_
  void* display_ = nullptr;                   // X thread only
  std::thread thread_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_CHROMIUM_WINDOWS_H_
