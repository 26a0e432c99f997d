// base::OnceCallback: a move-only callable that runs at most once.
// Include "include/base/cef_callback.h" rather than this file.

#ifndef CEF_INCLUDE_BASE_INTERNAL_CEF_ONCE_CALLBACK_H_
#define CEF_INCLUDE_BASE_INTERNAL_CEF_ONCE_CALLBACK_H_

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <utility>

namespace base {

namespace internal {

// What a callback runs: the bound function with its bound arguments.
template <typename R, typename... Args>
class OnceBindStateBase {
 public:
  virtual ~OnceBindStateBase() = default;
  virtual R Run(Args&&... args) = 0;
};

}  // namespace internal

template <typename Signature>
class OnceCallback;

// A callback with the unbound parameters Args. Made by base::BindOnce.
// Running it consumes it: `std::move(callback).Run(args...)`. Destroying
// a callback that never ran destroys its bound arguments (and so gives back
// the references they hold).
template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  using State = internal::OnceBindStateBase<R, Args...>;

  // A null callback.
  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}

  explicit OnceCallback(std::unique_ptr<State> state)
      : state_(std::move(state)) {}

  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  bool is_null() const { return !state_; }
  explicit operator bool() const { return !is_null(); }

  // Drops the bound function and arguments.
  void Reset() { state_.reset(); }

  // Runs the callback and leaves it null. The bound arguments are destroyed
  // when Run returns. Running a null callback is a programming error and
  // aborts.
  R Run(Args... args) && {
    std::unique_ptr<State> state = std::move(state_);
    if (!state) std::abort();
    return state->Run(std::forward<Args>(args)...);
  }

 private:
  std::unique_ptr<State> state_;
};

// A callback that takes nothing and returns nothing: what a task runs.
using OnceClosure = OnceCallback<void()>;

}  // namespace base

#endif  // CEF_INCLUDE_BASE_INTERNAL_CEF_ONCE_CALLBACK_H_
