// A reply that answers exactly once, whatever becomes of the task that
// carries it.

#ifndef CEF_RUNTIME_ONCE_REPLY_H_
#define CEF_RUNTIME_ONCE_REPLY_H_

#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "runtime/layer_log.h"

namespace cef_runtime {

// Wraps the callback of someone who waits for an answer (the engine, a page
// that called a function). The first call answers; a later one is dropped.
// Destroyed unanswered (its task was never posted, or was released
// unrun at shutdown), it answers `fallback` instead, so the one waiting
// never waits forever; a debug build logs that. Move-only; the answer runs
// on the thread that answers or destroys it.
template <typename... Args>
class OnceReply {
 public:
  // `what` names the reply in the debug log: a string literal.
  OnceReply(std::function<void(Args...)> reply, const char* what, Args... fallback)
      : reply_(std::move(reply)), what_(what), fallback_(std::move(fallback)...) {}
  OnceReply(OnceReply&& other) noexcept
      : reply_(std::exchange(other.reply_, nullptr)),
        what_(other.what_),
        fallback_(std::move(other.fallback_)) {}
  OnceReply& operator=(OnceReply&&) = delete;
  OnceReply(const OnceReply&) = delete;
  OnceReply& operator=(const OnceReply&) = delete;

  ~OnceReply() {
    if (!reply_) return;
#ifndef NDEBUG
    LayerLog(LOGSEVERITY_WARNING,
             std::string(what_) + " was never answered: it answers its default");
#endif
    std::apply(std::exchange(reply_, nullptr), std::move(fallback_));
  }

  void operator()(Args... answer) {
    if (reply_) std::exchange(reply_, nullptr)(std::move(answer)...);
  }

 private:
  std::function<void(Args...)> reply_;
  const char* what_;
  std::tuple<Args...> fallback_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_ONCE_REPLY_H_
