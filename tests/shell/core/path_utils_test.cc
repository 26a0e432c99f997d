/*
 * Checks NormalizePath, which rewrites a path of a given length into the caller's string
 * lexically: repeated separators and "." parts fold away, ".." cancels the name before it, ".."
 * stays at the front of a relative path and is dropped at the root, and an empty result becomes
 * ".".
 */
#include "shell/core/path_utils.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace lwv_shell {
namespace core {
namespace {

TEST(NormalizePathTest, NormalisesLexically) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"/a//b/./c/../d/", "/a/b/d"},
      {"/../x", "/x"},
      {"../a/../../b", "../../b"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {".", "."},
      {"./", "."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"/a/b/../../..", "/"},
      {"a/./b//", "a/b"},
      {"..", ".."},
      {"../..", "../.."},
      {"a/b/../../../c", "../c"},
      {"...", "..."},
      {"/a/.b/..c/", "/a/.b/..c"},
  };
  for (const Case& c : cases) {
    // Starting from "junk" shows that the result replaces the string's old content rather than
    // adding to it.
    std::string out = "junk";
    NormalizePath(&out, c.input, strlen(c.input));
    EXPECT_EQ(c.expected, out) << "input: \"" << c.input << "\"";
  }
}

TEST(NormalizePathTest, UsesOnlyTheGivenLength) {
  const char text[] = "/a/b/../c/ignored";
  std::string out;
  // Only the first nine bytes are passed, so the "/ignored" tail shows that no terminator is
  // looked for.
  NormalizePath(&out, text, strlen("/a/b/../c"));
  EXPECT_EQ("/a/c", out);
}

TEST(NormalizePathTest, NullArguments) {
  std::string out = "junk";
  // A null text with a nonzero length gives ".", as an empty path does.
  NormalizePath(&out, nullptr, 5);
  EXPECT_EQ(".", out);
  NormalizePath(nullptr, "/a", 2);  // must not crash
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
