// CefListValue: an ordered list of simple values (null, bool, int,
// string), the argument list of process messages.
//
// A list may belong to a process message; it becomes invalid when the
// message is sent. An invalid list reads as empty and refuses every change.
// The argument list of a received message is read-only: it reads normally
// and refuses every change (Copy() the message to change it). Getters of a
// missing or differently typed entry give the type's default (false, 0,
// empty string). Safe to use from one thread at a time per list.

#ifndef CEF_INCLUDE_CEF_VALUES_H_
#define CEF_INCLUDE_CEF_VALUES_H_

#include <cstddef>

#include "include/cef_base.h"

class CefListValue : public virtual CefBaseRefCounted {
 public:
  // A new, empty, writable list that belongs to nothing.
  static CefRefPtr<CefListValue> Create();

  // False once the message the list belongs to has been sent.
  virtual bool IsValid() = 0;

  // A writable deep copy that belongs to nothing; null when invalid.
  virtual CefRefPtr<CefListValue> Copy() = 0;

  // Grows with null entries or cuts to `size` entries.
  virtual bool SetSize(size_t size) = 0;
  virtual size_t GetSize() = 0;

  // VTYPE_INVALID for an index past the end.
  virtual CefValueType GetType(size_t index) = 0;
  virtual bool GetBool(size_t index) = 0;
  virtual int GetInt(size_t index) = 0;
  virtual CefString GetString(size_t index) = 0;
  // A double entry, or an integer entry as a double; 0 otherwise.
  virtual double GetDouble(size_t index) = 0;

  // Setting past the end grows the list with null entries up to `index`.
  virtual bool SetNull(size_t index) = 0;
  virtual bool SetBool(size_t index, bool value) = 0;
  virtual bool SetInt(size_t index, int value) = 0;
  virtual bool SetString(size_t index, const CefString& value) = 0;
  virtual bool SetDouble(size_t index, double value) = 0;
};

// A dictionary value. The shell passes none where the interface takes one
// (the extra information of a new browser), so only the type exists.
class CefDictionaryValue : public virtual CefBaseRefCounted {};

#endif  // CEF_INCLUDE_CEF_VALUES_H_
