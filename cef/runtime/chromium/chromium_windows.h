// Windowed pages: the headful Chromium's window of each page, put into the
// layer's X11 window for the browser, so the page shows inside the shell's
// own top-level window (whose title, icon, geometry and close button stay
// the shell's) and follows its size.
//
// A window manager must never see a page's window: once it manages a
// window (frames it on MapRequest), taking the window away makes the
// manager take it back. So each new top-level window of a watched Chromium
// is taken as soon as the server reports it created (CreateNotify on the
// root), before Chromium maps it: it is made override-redirect and moved
// into a hidden holder window of this class's own, where it waits for the
// page it belongs to (Adopt). Which page a window belongs to is proved,
// never guessed from the order windows come in: the engine puts a token
// of its own at the start of the page's title, Chromium shows it in the
// window's name, and the window whose name begins with it is the page's
// (a DevTools front end's title carries a token the same way). Mapping a window that
// is not a child of the root asks no window manager. Should the manager
// still get the window first (it was mapped before it could be recognised,
// or a MapRequest was already on its way), the window is withdrawn as
// ICCCM has a client do it (unmapped, with a synthetic UnmapNotify to the
// root) and taken once the manager has let it go (WM_STATE withdrawn or
// gone, back at the root). Held windows no page proves its own (the small
// window Chromium makes at the first key press, its own DevTools) stay in
// the holder, never shown.
// The time of the page's last input (_NET_WM_USER_TIME, which Chromium
// sets on its window) is copied to the shell's top-level, where window
// managers look for it.
// Windows that are not pages (dialogs with WM_TRANSIENT_FOR, windows of
// another type than normal, override-redirect menus, windows that are
// never shown) are left alone.
// Chromium's own shortcuts (print, find, zoom, caret browsing, DevTools,
// new and closed windows, full screen...) would act on the keys the user
// types into a page's window before or after the page saw them. So the
// keys that can be shortcuts, any key with Control or Alt held but the
// editing keys, the function keys Chromium uses and the browser keys, are
// grabbed on the page's window:
// the X server gives them to this class instead of Chromium, and the page
// gets them from the engine as keys for it alone. Other keys (typing,
// input methods) still go to Chromium's window straight. Keys must reach
// the page in the order they were typed: from a grabbed key's press until
// its release the keyboard is held by this class (the server queues the
// user's input meanwhile), and each key is let through only once the page
// has handled the one before.
// A page that goes full screen has Chromium ask for its window to be
// full screen (_NET_WM_STATE to the root; Chromium 156 asks so only while
// no window manager runs, so the engine also tells of the page's own
// fullscreenchange: SetPageFullscreen), which nobody acts on for a window
// inside the shell's: the shell's top-level is made full screen instead,
// through the window manager when one runs, else by covering the screen
// itself, and is restored when the page leaves full screen. Both ways may
// tell of the same change; the second does nothing.
//
// X work runs on a thread of its own with a display connection of its own
// (the layer's connection belongs to TID_UI). Any thread may call in.

#ifndef CEF_RUNTIME_CHROMIUM_CHROMIUM_WINDOWS_H_
#define CEF_RUNTIME_CHROMIUM_CHROMIUM_WINDOWS_H_

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "runtime/engine.h"
#include "runtime/mutex.h"

union _XEvent;

namespace cef_runtime {

class ChromiumWindows {
 public:
  ChromiumWindows();
  ~ChromiumWindows();  // Stop

  // Top-level windows that Chromium `pid` makes are taken from now on
  // (and those it already has).
  void Watch(pid_t pid);
  // The page of `browser` has a window of Chromium `pid` (taken already, or
  // soon) whose name will begin with `token`: it is put into `parent` at `width`
  // x `height`. `placed` runs on this class's thread once it is there, or
  // once it is given up (false). With `keys`, the keys that can be
  // Chromium's shortcuts are taken from the window and handed to `keys`
  // on this class's thread instead; `keys` runs `handled` (on any thread)
  // once the page has handled the key.
  using KeySink = std::function<void(const KeyInput& key, std::function<void()> handled)>;
  void Adopt(BrowserId browser, pid_t pid, const std::string& token, unsigned long parent,
             int width, int height, std::function<void(bool found)> placed,
             KeySink keys = nullptr);
  void Resize(BrowserId browser, int width, int height);
  // Gives the page's window the keyboard focus, when it is viewable.
  void Focus(BrowserId browser);
  // The page entered (or left) full screen: the shell's top-level that
  // holds its window follows.
  void SetPageFullscreen(BrowserId browser, bool on);
  // The page is gone: its window is let go (Chromium destroys it).
  void Release(BrowserId browser);
  // The page's window, 0 while it has none.
  unsigned long WindowOf(BrowserId browser);
  void Stop();

 private:
  enum class State {
    kCandidate,    // new at the root; whose it is is not known yet
    kHeld,         // in the holder, waiting for its page
    kAdopted,      // in its page's parent
    kWithdrawing,  // asked back from the window manager
  };
  struct Tracked {
    State state = State::kCandidate;
    pid_t pid = 0;
    BrowserId browser = 0;       // kAdopted
    unsigned long parent = 0;    // where this class put it last
    int64_t deadline_ms = 0;     // kWithdrawing: taken anyway then
    int withdrawals = 0;
  };
  struct Adoption {
    pid_t pid = 0;
    std::string token;
    std::function<void(bool)> placed;  // run once
    KeySink keys;
    unsigned long parent = 0;
    int width = 0;
    int height = 0;
    unsigned long window = 0;  // Chromium's, once there
    int64_t give_up_ms = 0;
    bool fullscreen = false;
    // Where the top-level was before it covered the screen, without a
    // window manager.
    int restore_x = 0;
    int restore_y = 0;
    int restore_width = 0;
    int restore_height = 0;
  };

  void Run();
  void Post(std::function<void()> job);
  void Wake();
  // X thread.
  void OnEvent(const _XEvent& event);
  void Track(unsigned long window);
  void Forget(unsigned long window);
  void Consider(unsigned long window);
  // Into the holder or its page; a window a manager has is withdrawn
  // first, unless `force`.
  void Take(unsigned long window, bool force);
  void Place(unsigned long window);
  void PutInto(unsigned long window, BrowserId browser, Adoption* adoption);
  // The adoption waiting for held `window`, by its name; 0 when none.
  BrowserId Claimant(unsigned long window);
  // A held window whose name begins with `token`, or 0.
  unsigned long NamedHeldWindow(const std::string& token);
  void Withdraw(unsigned long window);
  // The keys that can be shortcuts come to this connection from `window`.
  void GrabShortcutKeys(unsigned long window);
  void OnShortcutKey(const _XEvent& event);
  // The page handled key `serial` (or it waited too long): the user's next
  // key may come, and the keyboard is let go after the grabbed key's
  // release.
  void KeyHandled(uint64_t serial);
  // Chromium asking a window manager to change its window's state.
  void OnStateRequest(const _XEvent& event);
  void SetFullscreen(Adoption* adoption, bool on);
  // The shell's top-level window that holds the page's parent, or 0.
  unsigned long TopLevelOf(const Adoption& adoption);
  // The page's _NET_WM_USER_TIME, onto the shell's top-level.
  void CopyUserTime(unsigned long window, BrowserId browser);
  void CheckWithdrawn(unsigned long window, bool deadline_passed);
  void CheckDeadlines();
  int PollTimeoutMs() const;

  Mutex mutex_;
  std::deque<std::function<void()>> jobs_ ABSL_GUARDED_BY(mutex_);
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::map<BrowserId, unsigned long> found_ ABSL_GUARDED_BY(mutex_);
  // Made by the constructor and kept until the object goes.
  int wake_fd_ = -1;

  // Set by Xlib on the X thread when the server went away.
  std::atomic<bool> display_lost_{false};
  // X thread only.
  void* display_ = nullptr;
  unsigned long root_ = 0;
  unsigned long holder_ = 0;
  std::set<pid_t> watched_;
  std::map<unsigned long, Tracked> windows_;
  std::deque<unsigned long> held_;
  std::map<BrowserId, Adoption> adoptions_;
  std::deque<BrowserId> waiting_;           // adoptions without a window
  // The keyboard, held from a grabbed key's press to its release.
  unsigned long keyboard_window_ = 0;  // 0 while not held
  unsigned key_held_code_ = 0;         // the key whose release lets it go
  bool key_released_ = false;
  uint64_t key_serial_ = 0;            // of the key the page has now
  int64_t key_deadline_ms_ = 0;        // 0 while no key is with the page

  std::thread thread_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_CHROMIUM_WINDOWS_H_
