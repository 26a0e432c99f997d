// CefString: the browser layer's string, UTF-8 inside.
//
// A CefString either owns its characters or is attached to a cef_string_t
// structure that someone else owns (a field of CefSettings, for instance).
// Writing through an attached CefString writes into that structure, which is
// how string fields of the settings structures are filled:
//
//   CefSettings settings;
//   CefString(&settings.cache_path) = "/home/user/.cache/app";
//   CefString(&settings.locale).clear();
//
// Constructing from a const cef_string_t* copies instead. Copies of a
// CefString always own their characters. Null `const char*` reads as "".
// Lengths are in bytes; embedded NULs are kept.

#ifndef CEF_INCLUDE_INTERNAL_CEF_STRING_H_
#define CEF_INCLUDE_INTERNAL_CEF_STRING_H_

#include <cstddef>
#include <string>

// A string structure with UTF-8 contents. `str` is null or points to
// `length` bytes followed by a NUL; when `dtor` is set it frees `str`.
// A zero-filled structure is the empty string.
typedef struct _cef_string_utf8_t {
  char* str;
  size_t length;
  void (*dtor)(char* str);
} cef_string_utf8_t;

typedef cef_string_utf8_t cef_string_t;

class CefString {
 public:
  // The empty string.
  CefString();

  // Owned copies.
  CefString(const CefString& other);
  CefString(CefString&& other) noexcept;
  CefString(const std::string& src);
  CefString(const char* src);
  CefString(const char* src, size_t length);
  CefString(const cef_string_t* src);

  // Attaches to `str` without taking ownership: reads and writes go to that
  // structure, which must outlive this object.
  CefString(cef_string_t* str);

  ~CefString();

  // Assignment replaces the contents (of the attached structure, when
  // attached).
  CefString& operator=(const CefString& other);
  CefString& operator=(CefString&& other);
  CefString& operator=(const std::string& src);
  CefString& operator=(const char* src);

  // The contents as UTF-8.
  std::string ToString() const;
  operator std::string() const { return ToString(); }

  // Replaces the contents with `src`.
  void FromString(const std::string& src);

  // NUL-terminated contents; "" when empty, never null. Valid until the
  // string is next changed.
  const char* c_str() const;

  bool empty() const { return length() == 0; }
  size_t length() const;
  size_t size() const { return length(); }

  // Empties the string.
  void clear();

  // Byte-wise comparison: negative, zero or positive.
  int compare(const CefString& other) const;

  // The structure the contents live in (the attached one when attached).
  const cef_string_t* GetStruct() const { return str_; }

 private:
  void Assign(const char* src, size_t length);

  cef_string_t own_;
  cef_string_t* str_;  // &own_ unless attached.
};

inline bool operator==(const CefString& a, const CefString& b) {
  return a.compare(b) == 0;
}
inline bool operator!=(const CefString& a, const CefString& b) {
  return a.compare(b) != 0;
}
inline bool operator<(const CefString& a, const CefString& b) {
  return a.compare(b) < 0;
}
inline bool operator==(const CefString& a, const char* b) {
  return a.compare(CefString(b)) == 0;
}
inline bool operator==(const char* a, const CefString& b) { return b == a; }
inline bool operator!=(const CefString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const CefString& b) { return !(b == a); }
inline bool operator==(const CefString& a, const std::string& b) {
  return a.compare(CefString(b)) == 0;
}
inline bool operator==(const std::string& a, const CefString& b) {
  return b == a;
}
inline bool operator!=(const CefString& a, const std::string& b) {
  return !(a == b);
}
inline bool operator!=(const std::string& a, const CefString& b) {
  return !(b == a);
}

#endif  // CEF_INCLUDE_INTERNAL_CEF_STRING_H_
