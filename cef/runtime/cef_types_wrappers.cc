// The settings structures' C++ wrappers.

#include "include/internal/cef_types_wrappers.h"

#include "include/internal/cef_linux.h"

#include <cstring>

namespace {

// Every string field of cef_settings_t.
cef_string_t cef_settings_t::*const kSettingsStrings[] = {
    &cef_settings_t::cache_path,
    &cef_settings_t::root_cache_path,
    &cef_settings_t::locale,
    &cef_settings_t::log_file,
};

}  // namespace

CefSettings::CefSettings() : cef_settings_t{} { size = sizeof(cef_settings_t); }

CefSettings::CefSettings(const CefSettings& other) : CefSettings() { *this = other; }

CefSettings& CefSettings::operator=(const CefSettings& other) {
  if (this == &other) return *this;
  // Frees this object's owned strings first, so the plain copy below may overwrite their pointers
  // without leaking them.
  Reset();
  // Plain fields by value, then each string deeply, so no two structures
  // share (and later free) one buffer.
  cef_settings_t plain = other;
  // The copy's string fields are emptied before it is assigned, so this object never takes
  // `other`'s buffers as its own, even briefly.
  for (auto field : kSettingsStrings) plain.*field = cef_string_t{nullptr, 0, nullptr};
  static_cast<cef_settings_t&>(*this) = plain;
  // Each string is copied into a buffer this object owns, so destroying either object frees only
  // its own text.
  for (auto field : kSettingsStrings) CefString(&(this->*field)) = CefString(&(other.*field));
  return *this;
}

CefSettings::~CefSettings() {
  // Only the string fields hold anything to free; the plain fields need nothing.
  for (auto field : kSettingsStrings) CefString(&(this->*field)).clear();
}

void CefSettings::Reset() {
  for (auto field : kSettingsStrings) CefString(&(this->*field)).clear();
  // Zeroing the whole structure also zeroes `size`, so the next line restores it to what the
  // constructor sets.
  static_cast<cef_settings_t&>(*this) = cef_settings_t{};
  size = sizeof(cef_settings_t);
}

CefBrowserSettings::CefBrowserSettings() : cef_browser_settings_t{} {
  size = sizeof(cef_browser_settings_t);
}

void CefBrowserSettings::Reset() {
  // No string is freed here: this wrapper handles no string field, so zeroing the structure and
  // restoring `size` is the whole reset.
  static_cast<cef_browser_settings_t&>(*this) = cef_browser_settings_t{};
  size = sizeof(cef_browser_settings_t);
}

namespace {

// The owned-string pattern of CefSettings for a structure with one string
// field: plain fields by value, the string deeply.
template <typename Struct>
void CopyWithOwnedString(Struct* to, const Struct& from, cef_string_t Struct::*field) {
  // The old string of `to` is freed before `*to` is overwritten by `plain`, whose string field is
  // empty, and then the text of `from` is copied in, so the two never share one buffer.
  CefString(&(to->*field)).clear();
  Struct plain = from;
  plain.*field = cef_string_t{nullptr, 0, nullptr};
  *to = plain;
  CefString(&(to->*field)) = CefString(&(from.*field));
}

}  // namespace

CefRequestContextSettings::CefRequestContextSettings() : cef_request_context_settings_t{} {
  size = sizeof(cef_request_context_settings_t);
}

CefRequestContextSettings::CefRequestContextSettings(const CefRequestContextSettings& other)
    : CefRequestContextSettings() {
  *this = other;
}

CefRequestContextSettings& CefRequestContextSettings::operator=(
    const CefRequestContextSettings& other) {
  if (this != &other) {
    CopyWithOwnedString<cef_request_context_settings_t>(
        this, other, &cef_request_context_settings_t::cache_path);
  }
  return *this;
}

// cache_path is the one string this wrapper copies deeply, so it is the one freed.
CefRequestContextSettings::~CefRequestContextSettings() { CefString(&cache_path).clear(); }

CefWindowInfo::CefWindowInfo() : cef_window_info_t{} {}

CefWindowInfo::CefWindowInfo(const CefWindowInfo& other) : CefWindowInfo() { *this = other; }

CefWindowInfo& CefWindowInfo::operator=(const CefWindowInfo& other) {
  if (this != &other) {
    // window_name is the one string copied deeply; every other field is copied by value.
    CopyWithOwnedString<cef_window_info_t>(this, other, &cef_window_info_t::window_name);
  }
  return *this;
}

CefWindowInfo::~CefWindowInfo() { CefString(&window_name).clear(); }
