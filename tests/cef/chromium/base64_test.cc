// Base64 as the engine decodes request bodies: onto the end of a buffer,
// which an invalid text leaves as it was; every byte value and every
// padding length survives the round trip.

#include <gtest/gtest.h>

#include <string>

#include "runtime/chromium/base64.h"

namespace {

using cef_runtime::Base64Decode;
using cef_runtime::Base64DecodeAppend;
using cef_runtime::Base64DecodedSizeBound;
using cef_runtime::Base64Encode;

TEST(Base64Test, EveryByteAndEveryPaddingSurvivesTheRoundTripWithinTheBound) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t length : {0, 1, 2, 3, 4, 5, 255, 256}) {
    const std::string bytes = all.substr(0, length);
    const std::string text = Base64Encode(bytes.data(), bytes.size());
    std::string decoded = "stale";
    ASSERT_TRUE(Base64Decode(text, &decoded)) << length;
    EXPECT_EQ(bytes, decoded) << length;
    EXPECT_GE(Base64DecodedSizeBound(text.size()), length);
  }
}

TEST(Base64Test, AppendingDecodesOntoTheEndAndAnInvalidTextLeavesTheBufferAsItWas) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;
  };
  const Case cases[] = {
      {"YWJj", true, "head:abc"},
      {"YQ==", true, "head:a"},
      {"Y W\nJ\tj\r", true, "head:abc"},  // blanks and line breaks skipped
      {"", true, "head:"},
      {"YWJj!", false, "head:"},       // a character outside the alphabet
      {"YQ==YQ", false, "head:"},      // data after padding
      {"Y", false, "head:"},           // one character is no byte
      {"YQ===", false, "head:"},       // too much padding
  };
  for (const Case& c : cases) {
    std::string buffer = "head:";
    EXPECT_EQ(c.ok, Base64DecodeAppend(c.text, &buffer)) << c.text;
    EXPECT_EQ(c.result, buffer) << c.text;
  }
}

}  // namespace
