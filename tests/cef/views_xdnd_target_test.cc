// What a dragged list of addresses gives: which count as local files, the
// paths they name, and the links of a list without files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/views/xdnd_target.h"
#include "tests/support/address_space_limit.h"

namespace {

using cef_runtime::XdndTarget;

TEST(ViewsXdndTargetTest, UriListsGiveTheLocalFilesInOrderAndTheirLinks) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string uri_list;
    Paths paths;
    Paths links;
  } cases[] = {
      {"one file, CRLF as the format has it", "file:///tmp/a.txt\r\n", {"/tmp/a.txt"}, {}},
      {"several, in order, without a last line break",
       "file:///b\r\nfile:///a\r\nfile:///c",
       {"/b", "/a", "/c"},
       {}},
      {"escapes decoded to the bytes of the name",
       "file:///tmp/drop%20me%25.txt\r\nfile:///t/%C3%A9t%C3%A9\r\n",
       {"/tmp/drop me%.txt", "/t/\xC3\xA9t\xC3\xA9"},
       {}},
      {"raw UTF-8 kept", "file:///t/\xC3\xA9t\xC3\xA9\r\n", {"/t/\xC3\xA9t\xC3\xA9"}, {}},
      {"localhost, this machine's name and no host are this machine",
       "file://localhost/etc/hosts\r\nfile://LocalHost/a\r\nfile://thishost/b\r\n"
       "file://THISHOST/c\r\nfile:/d\r\n",
       {"/etc/hosts", "/a", "/b", "/c", "/d"},
       {}},
      {"another machine's file left out, and not a link",
       "file://server/share/x\r\nfile://thishost.other/y\r\nfile://\r\nfile:relative\r\n",
       {},
       {}},
      {"broken or NUL escapes left out",
       "file:///bad%2\r\nfile:///bad%zz\r\nfile:///nul%00x\r\nfile:///good\r\n",
       {"/good"},
       {}},
      {"escaped control bytes other than NUL are a name's",
       "file:///line%0Abreak\r\n",
       {"/line\nbreak"},
       {}},
      {"raw control bytes left out",
       "file:///tab\there\r\nfile:///bell\x07\r\nhttps://example.com/\x7f\r\nfile:///ok\r\n",
       {"/ok"},
       {}},
      {"names that are not UTF-8 left out, escaped or raw",
       "file:///latin%E9.txt\r\nfile:///latin\xE9.txt\r\nfile:///over%C0%AF\r\nfile:///ok\r\n",
       {"/ok"},
       {}},
      {"links of a list: other schemes, comments out",
       "# a comment\r\nhttps://example.com/a\r\nmailto:x@example.com\r\n",
       {},
       {"https://example.com/a", "mailto:x@example.com"}},
      {"files and links side by side", "http://example.com/x\r\nfile:///kept\r\n",
       {"/kept"},
       {"http://example.com/x"}},
      {"plain text is no list", "just some words\r\n: no scheme\r\n", {}, {}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XdndTarget::UriList list = XdndTarget::ParseUriList(c.uri_list, "thishost");
    EXPECT_EQ(c.paths, list.file_paths);
    EXPECT_EQ(c.links, list.links);
  }
}

TEST(ViewsXdndTargetTest, ListsLongerThanADragTakesGiveNothing) {
  auto list_of = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += "file:///f" + std::to_string(i) + "\r\n";
    return list;
  };
  EXPECT_EQ(5000u, XdndTarget::ParseUriList(list_of(5000), "").file_paths.size());
  EXPECT_TRUE(XdndTarget::ParseUriList(list_of(5001), "").file_paths.empty());
  // Comments do not count.
  EXPECT_EQ(5000u,
            XdndTarget::ParseUriList("# listed\r\n" + list_of(5000), "").file_paths.size());
}

// The most a drag's data may be (8 MiB) in two-byte lines: over 4 million
// entries, which must be refused by their count before they are all held
// (as strings, about 130 MB and more).
void ParseShortLinesUnderMemoryLimitAndExit() {
  constexpr size_t kListBytes = size_t{8} << 20;
  // A file first, which a taken list would give.
  std::string list = "file:///a\n";
  while (list.size() < kListBytes) list += "a\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Room for a copy of the list and the 5,000 entries, not for all of them.
  if (!lwv_test::LimitAddressSpaceAboveCurrent(64u << 20)) _exit(2);
#endif
  const XdndTarget::UriList parsed = XdndTarget::ParseUriList(list, "");
  _exit(parsed.file_paths.empty() && parsed.links.empty() ? 0 : 1);
}

TEST(ViewsXdndTargetDeathTest, ListsOfMillionsOfLinesAreRefusedAsTheyAreRead) {
  EXPECT_EXIT(ParseShortLinesUnderMemoryLimitAndExit(), testing::ExitedWithCode(0), "");
}

}  // namespace
