// Ends a playing script's waits at once when the shell closes under it.
//
// A script's thread sleeps (its pauses, Sleep commands, the pauses of its
// browser actions) and waits for the web application's answers (the
// messages before and after a script, control lookups) for seconds at a
// time. When the shell closes, the page those waits are for is gone and the
// shell waits for the script's thread before it can end: an interrupt ends
// every wait of the script at once, and every later one before it starts.
//
// The script owns its interrupt and installs it for its thread while it
// plays (Scope), so that the browser actions its commands run, which know
// only the client, wait through it too. Outside a playing script (tests of
// single actions) the waits are plain ones.
//
// Threads: Interrupt and interrupted from any thread; SleepMs and Exchange
// on the script's thread.

#ifndef SHELL_AUTOMATION_PLAYBACK_INTERRUPT_H_
#define SHELL_AUTOMATION_PLAYBACK_INTERRUPT_H_

#include "include/cef_base.h"
#include "runtime/mutex.h"

namespace lwv_shell {

namespace cef_objects {
class SkarnCefClient;
class SynchronousIPCMessage;
}  // namespace cef_objects

namespace automation {

class PlaybackInterrupt {
 public:
  PlaybackInterrupt() = default;
  PlaybackInterrupt(const PlaybackInterrupt&) = delete;
  PlaybackInterrupt& operator=(const PlaybackInterrupt&) = delete;

  // Ends the sleep or the exchange under way, and makes every later one
  // return at once. Cannot be undone.
  void Interrupt();
  bool interrupted();

  // Sleeps `ms` milliseconds unless interrupted first; false when
  // interrupted (before or during the sleep).
  bool SleepMs(int ms);
  // The client's synchronous exchange of `message`. Once interrupted, the
  // message is failed (as if its time had run out): it is not sent, or, if
  // it was, not waited for.
  void Exchange(CefRefPtr<cef_objects::SkarnCefClient> client,
                cef_objects::SynchronousIPCMessage* message);

  // The interrupt of the script playing on the calling thread, or null.
  static PlaybackInterrupt* ForThisThread();
  // The waits of the calling thread that go through the interrupt when a
  // script plays on it, else plain ones.
  static bool SleepOnThisThread(int ms);
  static void ExchangeOnThisThread(CefRefPtr<cef_objects::SkarnCefClient> client,
                                   cef_objects::SynchronousIPCMessage* message);
  static bool InterruptedOnThisThread();

  // Installs `interrupt` for the calling thread for the scope's life.
  class Scope {
   public:
    explicit Scope(PlaybackInterrupt* interrupt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PlaybackInterrupt* const previous_;
  };

 private:
  cef_runtime::Mutex mutex_;
  cef_runtime::CondVar changed_;
  bool interrupted_ ABSL_GUARDED_BY(mutex_) = false;
  // The message being exchanged, failed by Interrupt.
  cef_objects::SynchronousIPCMessage* exchanging_ ABSL_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_PLAYBACK_INTERRUPT_H_
