#include "shell/core/platform_utils_base.h"

#include <cerrno>
#include <climits>
#include <string>

#include "gtest/gtest.h"

namespace lwv_shell {
namespace core {
namespace {

TEST(StrToInt32Test, ClampsToIntAndKeepsErrno) {
  struct Case {
    const char* text;
    int expected;
    int expected_errno;  // -1: the errno set before the call survives
    const char* rest;
  };
  const Case cases[] = {
      {"42", 42, -1, ""},
      {"-12abc", -12, -1, "abc"},
      {"2147483647", INT_MAX, -1, ""},
      {"-2147483648", INT_MIN, -1, ""},
      {"2147483648", INT_MAX, ERANGE, ""},
      {"-2147483649", INT_MIN, ERANGE, ""},
      {"99999999999999999999999", INT_MAX, ERANGE, ""},
      {"-99999999999999999999999", INT_MIN, ERANGE, ""},
      {"", 0, -1, ""},
      {"x1", 0, -1, "x1"},
  };
  for (const Case& c : cases) {
    errno = EAGAIN;
    char* end = nullptr;
    EXPECT_EQ(c.expected, StrToInt32(c.text, &end, 10)) << c.text;
    EXPECT_EQ(c.expected_errno == -1 ? EAGAIN : c.expected_errno, errno) << c.text;
    EXPECT_STREQ(c.rest, end) << c.text;
  }
  errno = 0;
  EXPECT_EQ(255, StrToInt32("ff", nullptr, 16));
  // An invalid base is an error of its own: the value is returned with
  // EINVAL left set.
  errno = 0;
  EXPECT_EQ(0, StrToInt32("12", nullptr, 1));
  EXPECT_EQ(EINVAL, errno);
}

TEST(ReadCommandOutputValueTest, PrefixOfFirstLine) {
  std::string value = "untouched";
  EXPECT_TRUE(ReadCommandOutputValue("printf 'Release:\\t12.4\\nsecond\\n'", "Release:\t", &value));
  EXPECT_EQ("12.4\n", value);  // the line end stays

  value = "untouched";
  EXPECT_FALSE(ReadCommandOutputValue("printf 'other\\nRelease:\\t1\\n'", "Release:\t", &value));
  EXPECT_FALSE(ReadCommandOutputValue("true", "", &value));  // no output
  EXPECT_FALSE(ReadCommandOutputValue("/nonexistent/program 2>/dev/null", "", &value));
  EXPECT_FALSE(ReadCommandOutputValue(nullptr, "", &value));
  EXPECT_FALSE(ReadCommandOutputValue("true", nullptr, &value));
  EXPECT_EQ("untouched", value);

  // At most 2000 bytes of a long line are read.
  EXPECT_TRUE(ReadCommandOutputValue("head -c 5000 /dev/zero | tr '\\0' a", "", &value));
  EXPECT_EQ(std::string(2000, 'a'), value);
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
