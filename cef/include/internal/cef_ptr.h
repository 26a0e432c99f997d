// CefRefPtr<T>: a smart pointer that holds one counted reference.
//
// T is any type with `void AddRef() const` and `bool Release() const`
// (every CefBaseRefCounted does). Constructing from a raw pointer or copying
// takes a reference; destruction, reset() and assignment give the old one
// back. Moving transfers the reference without touching the count.
//
//   CefRefPtr<CefTask> task = new MyTask();   // count 1
//   CefRefPtr<CefTask> other = task;           // count 2
//   task = nullptr;                            // count 1
//
// Like every smart pointer, one CefRefPtr object must not be written by one
// thread while another thread reads it; different CefRefPtr objects that
// point at one counted object may be used from any threads.

#ifndef CEF_INCLUDE_INTERNAL_CEF_PTR_H_
#define CEF_INCLUDE_INTERNAL_CEF_PTR_H_

#include <cstddef>
#include <type_traits>
#include <utility>

template <class T>
class CefRefPtr {
 public:
  typedef T element_type;

  constexpr CefRefPtr() noexcept : ptr_(nullptr) {}
  constexpr CefRefPtr(std::nullptr_t) noexcept : ptr_(nullptr) {}

  // Takes a new reference on `p` (when it is not null).
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }

  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}

  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}

  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }

  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release_internal()) {}

  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  CefRefPtr& operator=(T* p) {
    // Reference the new object before releasing the old one, so assigning
    // an object to itself (or to a pointer it keeps alive) is safe.
    CefRefPtr(p).swap(*this);
    return *this;
  }

  CefRefPtr& operator=(const CefRefPtr& other) { return *this = other.ptr_; }

  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  CefRefPtr& operator=(const CefRefPtr<U>& other) {
    return *this = other.get();
  }

  CefRefPtr& operator=(CefRefPtr&& other) noexcept {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }

  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  CefRefPtr& operator=(CefRefPtr<U>&& other) noexcept {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }

  T* get() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Gives the reference back and becomes null.
  void reset() noexcept {
    T* old = ptr_;
    ptr_ = nullptr;
    if (old) old->Release();
  }

  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // Other instantiations take over the reference in converting moves.
  template <class U>
  friend class CefRefPtr;

 private:
  // Hands the reference out without counting and becomes null.
  T* release_internal() noexcept {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  T* ptr_;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() != b.get();
}
template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const U* b) {
  return a.get() == b;
}
template <class T, class U>
bool operator==(const U* a, const CefRefPtr<T>& b) {
  return a == b.get();
}
template <class T, class U>
bool operator!=(const CefRefPtr<T>& a, const U* b) {
  return a.get() != b;
}
template <class T, class U>
bool operator!=(const U* a, const CefRefPtr<T>& b) {
  return a != b.get();
}
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) {
  return !a;
}
template <class T>
bool operator==(std::nullptr_t, const CefRefPtr<T>& a) {
  return !a;
}
template <class T>
bool operator!=(const CefRefPtr<T>& a, std::nullptr_t) {
  return static_cast<bool>(a);
}
template <class T>
bool operator!=(std::nullptr_t, const CefRefPtr<T>& a) {
  return static_cast<bool>(a);
}
template <class T, class U>
bool operator<(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() < b.get();
}

template <class T>
void swap(CefRefPtr<T>& a, CefRefPtr<T>& b) noexcept {
  a.swap(b);
}

#endif  // CEF_INCLUDE_INTERNAL_CEF_PTR_H_
