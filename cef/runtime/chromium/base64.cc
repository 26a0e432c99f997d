/*
 * Converts between bytes and standard base64 with '=' padding. Base64Encode turns each 3 bytes
 * into 4 symbols and pads a 1- or 2-byte tail. Base64DecodeAppend grows the output to
 * Base64DecodedSizeBound, writes 3 bytes per 4 symbols in place, and then trims it to what was
 * written, or back to its old size when the text is invalid. Base64Decode clears the output and
 * then does the same.
 */
#include "runtime/chromium/base64.h"

#include <cstdint>

namespace cef_runtime {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Only full 3-byte groups are handled here: for length 5 the loop runs once (i = 0) and leaves i
  // = 3 for the tail.
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < length) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < length) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and one
    // "=".
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Adds 2 for a trailing group of 2 or 3 symbols sent without padding: 6 characters give 6/4*3+2 =
// 5, enough for the 4 bytes they can hold. Blanks count toward the length, so they only raise the
// bound.
size_t Base64DecodedSizeBound(size_t length) { return length / 4 * 3 + 2; }

bool Base64Decode(const std::string& text, std::string* out) {
  out->clear();
  return Base64DecodeAppend(text, out);
}

bool Base64DecodeAppend(const std::string& text, std::string* out) {
  const size_t old_size = out->size();
  // Written in place, then cut to what the text held.
  out->resize(old_size + Base64DecodedSizeBound(text.size()));
  char* at = &(*out)[old_size];
  uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  bool ok = true;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = ValueOf(c);
    // A symbol that comes after any '=' makes the text invalid, so padding may appear only at the
    // end.
    if (v < 0 || padding > 0) {
      ok = false;
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      *at++ = static_cast<char>((bits >> 16) & 0xFF);
      *at++ = static_cast<char>((bits >> 8) & 0xFF);
      *at++ = static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // One leftover symbol carries 6 bits, which is less than a byte, and more than two '=' never
  // occurs in valid text.
  if (ok && (count == 1 || padding > 2)) ok = false;
  // Two leftover symbols hold 12 bits: the top 8 make one byte and the low 4 are dropped. Three
  // symbols hold 18 bits, which make two bytes with 2 bits dropped.
  if (ok && count == 2) *at++ = static_cast<char>((bits >> 4) & 0xFF);
  if (ok && count == 3) {
    *at++ = static_cast<char>((bits >> 10) & 0xFF);
    *at++ = static_cast<char>((bits >> 2) & 0xFF);
  }
  // On failure the size from before the call is restored, so nothing partial is left appended.
  out->resize(ok ? static_cast<size_t>(at - out->data()) : old_size);
  return ok;
}

}  // namespace cef_runtime
