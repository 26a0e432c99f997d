// CefString and the string fields of the settings structures.

#include "include/internal/cef_string.h"

#include <cstring>

namespace {

// The destructor SetStruct installs, matching its new[].
void FreeChars(char* str) { delete[] str; }

// The destructor runs only when there are both characters and a destructor. A borrowed string with
// a null dtor is only forgotten, never freed.
void ClearStruct(cef_string_t* s) {
  if (s->str && s->dtor) s->dtor(s->str);
  s->str = nullptr;
  s->length = 0;
  s->dtor = nullptr;
}

// Replaces the contents of `s` with an owned copy of `length` bytes.
void SetStruct(cef_string_t* s, const char* src, size_t length) {
  char* copy = nullptr;
  if (length > 0) {
    copy = new char[length + 1];
    std::memcpy(copy, src, length);
    copy[length] = '\0';
  }
  // Copy first: `src` may point into `s` itself.
  ClearStruct(s);
  s->str = copy;
  s->length = copy ? length : 0;
  s->dtor = copy ? &FreeChars : nullptr;
}

}  // namespace

// str_ points at own_ by default. Only the cef_string_t* constructor aims it at an outside struct,
// which Assign and clear then write into.
CefString::CefString() : own_{nullptr, 0, nullptr}, str_(&own_) {}

CefString::CefString(const CefString& other) : CefString() {
  Assign(other.str_->str, other.str_->length);
}

// The buffer is taken over only when `other` owns it. A wrapper around an outside struct is copied
// instead, leaving that struct untouched.
CefString::CefString(CefString&& other) noexcept : CefString() {
  if (other.str_ == &other.own_) {
    own_ = other.own_;
    other.own_ = cef_string_t{nullptr, 0, nullptr};
  } else {
    Assign(other.str_->str, other.str_->length);
  }
}

CefString::CefString(const std::string& src) : CefString() {
  Assign(src.data(), src.size());
}

CefString::CefString(const char* src) : CefString() {
  if (src) Assign(src, std::strlen(src));
}

CefString::CefString(const char* src, size_t length) : CefString() {
  if (src) Assign(src, length);
}

CefString::CefString(const cef_string_t* src) : CefString() {
  if (src) Assign(src->str, src->length);
}

// A null struct falls back to own_. The destructor clears only own_, so an outside struct keeps
// its contents.
CefString::CefString(cef_string_t* str)
    : own_{nullptr, 0, nullptr}, str_(str ? str : &own_) {}

CefString::~CefString() { ClearStruct(&own_); }

CefString& CefString::operator=(const CefString& other) {
  if (this != &other) Assign(other.str_->str, other.str_->length);
  return *this;
}

CefString& CefString::operator=(CefString&& other) {
  if (this != &other) Assign(other.str_->str, other.str_->length);
  return *this;
}

CefString& CefString::operator=(const std::string& src) {
  Assign(src.data(), src.size());
  return *this;
}

CefString& CefString::operator=(const char* src) {
  Assign(src, src ? std::strlen(src) : 0);
  return *this;
}

std::string CefString::ToString() const {
  if (!str_->str) return std::string();
  return std::string(str_->str, str_->length);
}

void CefString::FromString(const std::string& src) { Assign(src.data(), src.size()); }

const char* CefString::c_str() const { return str_->str ? str_->str : ""; }

size_t CefString::length() const { return str_->str ? str_->length : 0; }

void CefString::clear() { ClearStruct(str_); }

// First compares the bytes both strings share, then lets length decide. For example, "ab" against
// "abc" compares 2 equal bytes, and 2 < 3 gives -1.
int CefString::compare(const CefString& other) const {
  size_t a = length();
  size_t b = other.length();
  size_t n = a < b ? a : b;
  int c = n ? std::memcmp(c_str(), other.c_str(), n) : 0;
  if (c != 0) return c;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A null source or zero length empties the target, so an empty string is held as a null str, which
// c_str turns into "".
void CefString::Assign(const char* src, size_t length) {
  if (!src || length == 0) {
    ClearStruct(str_);
    return;
  }
  SetStruct(str_, src, length);
}
