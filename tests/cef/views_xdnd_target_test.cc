// Which dragged addresses count as local files, and the paths they name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/views/xdnd_target.h"

namespace {

using cef_runtime::XdndTarget;

TEST(ViewsXdndTargetTest, UriListsGiveTheLocalFilesInOrder) {
  struct Case {
    const char* name;
    std::string uri_list;
    std::vector<std::string> paths;
  } cases[] = {
      {"one file, CRLF as the format has it", "file:///tmp/a.txt\r\n", {"/tmp/a.txt"}},
      {"several, in order, without a last line break",
       "file:///b\r\nfile:///a\r\nfile:///c",
       {"/b", "/a", "/c"}},
      {"escapes decoded to the bytes of the name",
       "file:///tmp/drop%20me%25.txt\r\nfile:///t/%C3%A9t%C3%A9\r\n",
       {"/tmp/drop me%.txt", "/t/\xC3\xA9t\xC3\xA9"}},
      {"localhost is this machine", "file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
      {"comments and other schemes left out",
       "# a comment\r\nhttp://example.com/x\r\nfile:///kept\r\n",
       {"/kept"}},
      {"another machine's file left out", "file://server/share/x\r\n", {}},
      {"broken or NUL escapes left out",
       "file:///bad%2\r\nfile:///bad%zz\r\nfile:///nul%00x\r\nfile:///good\r\n",
       {"/good"}},
      {"plain text is no list", "just some words", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.paths, XdndTarget::LocalPathsOfUriList(c.uri_list));
  }
}

}  // namespace
