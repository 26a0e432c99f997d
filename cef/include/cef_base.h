// Reference counting for every object that crosses the browser layer.
//
// Objects handed to the layer (clients, handlers, tasks, the application
// object) and objects the layer hands out (command lines, messages, values)
// derive from CefBaseRefCounted and are held through CefRefPtr. An object
// lives while it has at least one reference and deletes itself when Release()
// gives back the last one.
//
// A class counts either with the IMPLEMENT_REFCOUNTING macro below (atomic,
// the usual way) or by implementing the four operations itself.

#ifndef CEF_INCLUDE_CEF_BASE_H_
#define CEF_INCLUDE_CEF_BASE_H_

#include <atomic>

#include "include/internal/cef_linux.h"
#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_types_wrappers.h"

// The counting interface. Interfaces derive from it virtually, so a class
// that implements several of them still has one count.
class CefBaseRefCounted {
 public:
  // Takes one reference. Safe from any thread.
  virtual void AddRef() const = 0;

  // Gives one reference back; returns true when that was the last one and
  // the object has been deleted. Safe from any thread.
  virtual bool Release() const = 0;

  // True when exactly one reference exists.
  virtual bool HasOneRef() const = 0;

  // True when at least one reference exists.
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Counted objects are deleted only through Release().
  virtual ~CefBaseRefCounted() {}
};

// An atomic reference count starting at 0, for IMPLEMENT_REFCOUNTING.
// Taking a reference needs no ordering; giving one back orders every earlier
// write to the object before its deletion on whichever thread deletes it.
class CefRefCount {
 public:
  CefRefCount() : count_(0) {}
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }

  // True when the count has reached 0: the caller must delete the object.
  bool Release() const {
    return count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

  bool HasAtLeastOneRef() const {
    return count_.load(std::memory_order_acquire) > 0;
  }

 private:
  mutable std::atomic<int> count_;
};

// Implements the four counting operations of CefBaseRefCounted inside the
// class body of ClassName with an atomic CefRefCount. The object deletes
// itself (through its virtual destructor) when the last reference goes.
// Leaves the class body in the private section.
#define IMPLEMENT_REFCOUNTING(ClassName)                              \
 public:                                                              \
  void AddRef() const override { ref_count_.AddRef(); }               \
  bool Release() const override {                                     \
    if (ref_count_.Release()) {                                       \
      delete static_cast<const ClassName*>(this);                     \
      return true;                                                    \
    }                                                                 \
    return false;                                                     \
  }                                                                   \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }  \
  bool HasAtLeastOneRef() const override {                            \
    return ref_count_.HasAtLeastOneRef();                             \
  }                                                                   \
                                                                      \
 private:                                                             \
  CefRefCount ref_count_

#endif  // CEF_INCLUDE_CEF_BASE_H_
