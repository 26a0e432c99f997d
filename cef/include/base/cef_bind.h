// base::BindOnce: binds a function and some of its arguments into a
// base::OnceCallback.
//
//   // A method of a counted object, all arguments bound: a closure.
//   base::OnceClosure c = base::BindOnce(&Manager::Start, this, url, delegate);
//   // A free function with one argument left for the caller.
//   base::OnceCallback<void(int)> d = base::BindOnce(&Report, "name");
//   std::move(d).Run(42);
//
// The function may be a function pointer, a pointer to a member function
// (the first bound argument is then the object), or a callable object such
// as a lambda. The bound arguments are copied or moved into the callback
// and handed to the function as rvalues when it runs.
//
// Keeping objects alive: a bound raw pointer to a counted object (any type
// with AddRef() and Release(), such as a CefBaseRefCounted) is held as a
// counted reference until the callback has run or is destroyed, as is a
// bound CefRefPtr; the function still receives it as a raw pointer or a
// CefRefPtr, whichever it takes. Wrap a pointer in base::Unretained to bind
// it without a reference; the caller then guarantees its lifetime. Other
// pointers are bound as they are.

#ifndef CEF_INCLUDE_BASE_CEF_BIND_H_
#define CEF_INCLUDE_BASE_CEF_BIND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/base/internal/cef_once_callback.h"
#include "include/internal/cef_ptr.h"

namespace base {

namespace internal {

// A pointer bound without taking a reference (base::Unretained).
template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* p) : ptr_(p) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// A raw pointer to a counted object, bound with a reference. Hands the
// object on as a raw pointer or as a CefRefPtr, as the function wants.
template <typename T>
class RetainedPointer {
 public:
  explicit RetainedPointer(T* p) : ref_(p) {}
  operator T*() const { return ref_.get(); }
  template <typename U, typename = std::enable_if_t<std::is_convertible<T*, U*>::value>>
  operator CefRefPtr<U>() const {
    return CefRefPtr<U>(ref_.get());
  }
  T& operator*() const { return *ref_; }

 private:
  CefRefPtr<T> ref_;
};

template <typename T, typename = void>
struct IsCounted : std::false_type {};
template <typename T>
struct IsCounted<T, std::void_t<decltype(std::declval<const T&>().AddRef()),
                                decltype(std::declval<const T&>().Release())>>
    : std::true_type {};

// How a bound argument of type A (decayed) is stored.
template <typename A>
struct BoundStorage {
  using Type = A;
};
template <typename T>
struct BoundStorage<T*> {
  using Type = std::conditional_t<IsCounted<T>::value, RetainedPointer<T>, T*>;
};
template <typename T>
struct BoundStorage<UnretainedWrapper<T>> {
  using Type = UnretainedWrapper<T>;
};

// Turns a stored argument into what the function is called with.
template <typename S>
S&& Unwrap(S& stored) {
  return std::move(stored);
}
template <typename T>
T* Unwrap(UnretainedWrapper<T>& stored) {
  return stored.get();
}

// The parameter list of a callable, with the object first for members.
template <typename... Ts>
struct TypeList {};

template <typename F, typename = void>
struct FunctorTraits;
template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> {
  using Return = R;
  using Params = TypeList<A...>;
};
template <typename R, typename... A>
struct FunctorTraits<R (&)(A...)> : FunctorTraits<R (*)(A...)> {};
template <typename R, typename... A>
struct FunctorTraits<R(A...)> : FunctorTraits<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> {
  using Return = R;
  using Params = TypeList<C*, A...>;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> {
  using Return = R;
  using Params = TypeList<const C*, A...>;
};
// A callable object: the parameters of its call operator.
template <typename R, typename C, typename... A>
struct CallOperatorTraits {
  using Return = R;
  using Params = TypeList<A...>;
};
template <typename F>
struct CallOperator;
template <typename R, typename C, typename... A>
struct CallOperator<R (C::*)(A...)> : CallOperatorTraits<R, C, A...> {};
template <typename R, typename C, typename... A>
struct CallOperator<R (C::*)(A...) const> : CallOperatorTraits<R, C, A...> {};
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())>>
    : CallOperator<decltype(&F::operator())> {};

// Drops the first N types of a TypeList.
template <size_t N, typename List, typename = void>
struct DropTypes;
template <typename List>
struct DropTypes<0, List> {
  using Type = List;
};
template <size_t N, typename T, typename... Ts>
struct DropTypes<N, TypeList<T, Ts...>, std::enable_if_t<(N > 0)>> {
  using Type = typename DropTypes<N - 1, TypeList<Ts...>>::Type;
};

template <typename R, typename List>
struct MakeCallbackType;
template <typename R, typename... A>
struct MakeCallbackType<R, TypeList<A...>> {
  using Type = OnceCallback<R(A...)>;
};

template <typename F, typename R, typename Unbound, typename... Stored>
class OnceBindState;

template <typename F, typename R, typename... Unbound, typename... Stored>
class OnceBindState<F, R, TypeList<Unbound...>, Stored...>
    : public OnceBindStateBase<R, Unbound...> {
 public:
  template <typename Fn, typename... Bound>
  explicit OnceBindState(Fn&& f, Bound&&... bound)
      : functor_(std::forward<Fn>(f)),
        bound_(typename BoundStorage<std::decay_t<Bound>>::Type(
            std::forward<Bound>(bound))...) {}

  R Run(Unbound&&... unbound) override {
    return RunImpl(std::index_sequence_for<Stored...>(),
                   std::forward<Unbound>(unbound)...);
  }

 private:
  template <size_t... I>
  R RunImpl(std::index_sequence<I...>, Unbound&&... unbound) {
    return std::invoke(std::move(functor_), Unwrap(std::get<I>(bound_))...,
                       std::forward<Unbound>(unbound)...);
  }

  F functor_;
  std::tuple<Stored...> bound_;
};

}  // namespace internal

// Binds `functor` and the leading arguments `bound`; the callback takes
// the remaining parameters.
template <typename Functor, typename... Bound>
auto BindOnce(Functor&& functor, Bound&&... bound) {
  using F = std::decay_t<Functor>;
  using Traits = internal::FunctorTraits<F>;
  using R = typename Traits::Return;
  using Unbound =
      typename internal::DropTypes<sizeof...(Bound), typename Traits::Params>::Type;
  using Callback = typename internal::MakeCallbackType<R, Unbound>::Type;
  using State = internal::OnceBindState<
      F, R, Unbound,
      typename internal::BoundStorage<std::decay_t<Bound>>::Type...>;
  return Callback(std::make_unique<State>(std::forward<Functor>(functor),
                                          std::forward<Bound>(bound)...));
}

// Binds `p` without taking a reference on it.
template <typename T>
internal::UnretainedWrapper<T> Unretained(T* p) {
  return internal::UnretainedWrapper<T>(p);
}

}  // namespace base

#endif  // CEF_INCLUDE_BASE_CEF_BIND_H_
