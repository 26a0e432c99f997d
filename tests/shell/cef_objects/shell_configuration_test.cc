/*
 * Tests how the shell reads its configuration. ParseVersionId turns four dot-separated parts into
 * a VersionId, VersionIds are ordered, and SelectWebAppUrl picks a web application address from a
 * config XML text, a shell version and a channel. Small builders put together the XML out of
 * UrlSpec and FallbackUrl children inside a SkarnConfig root. Each case counts the lines a
 * ScopedLogCapture already holds before its call and then compares only the lines logged after
 * that, so one capture serves a whole table of cases.
 */
#include "shell/cef_objects/shell_configuration.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace cef_objects {
namespace {

std::string Spec(const std::string& url, const std::string& version, const std::string& oldest,
                 const std::string& newest = "") {
  std::string xml = "<UrlSpec><Url>" + url + "</Url><Version>" + version +
                    "</Version><OldestShellVersion>" + oldest + "</OldestShellVersion>";
  if (!newest.empty()) xml += "<NewestShellVersion>" + newest + "</NewestShellVersion>";
  return xml + "</UrlSpec>";
}

// A FallbackUrl child, whose address SelectWebAppUrl returns when no spec fits.
std::string Fallback(const std::string& url) {
  return "<FallbackUrl><Url>" + url + "</Url></FallbackUrl>";
}

// Wraps the children in the SkarnConfig root that a config must have to be accepted.
std::string Config(const std::string& children) {
  return "<?xml version=\"1.0\"?>\n<SkarnConfig>\n" + children + "\n</SkarnConfig>\n";
}

// The text of the lines logged after `first`, without their prefixes.
std::vector<std::string> TextsSince(const lwv_test::ScopedLogCapture& log, size_t first) {
  // Each line loses everything up to and including its first "] ". So "prefix] text" becomes
  // "text", and a line with no such marker is kept whole.
  std::vector<std::string> texts;
  const std::vector<std::string> lines = log.Lines();
  // Starting at `first` leaves out lines logged by earlier cases that share the same capture.
  for (size_t i = first; i < lines.size(); ++i) {
    const size_t end = lines[i].find("] ");
    texts.push_back(end == std::string::npos ? lines[i] : lines[i].substr(end + 2));
  }
  return texts;
}

TEST(ShellConfigurationTest, ParseVersionId) {
  struct Case {
    const char* text;
    bool valid;
    VersionId expected;
  };
  // Each part must fit in 32 unsigned bits, so 4294967295 is accepted and 4294967296 is not.
  // Leading zeros are read as numbers ("02" gives 2). There must be exactly four non-empty
  // digit-only parts, and empty or null text is rejected.
  const Case cases[] = {
      {"1.2.3.4", true, {true, {1, 2, 3, 4}}},
      {"14.02.0.0", true, {true, {14, 2, 0, 0}}},
      {"4294967295.0.0.4294967295", true, {true, {4294967295u, 0, 0, 4294967295u}}},
      {"4294967296.0.0.0", false, {}},
      {"1.2.3.99999999999999999999", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.4.", false, {}},
      {".1.2.3", false, {}},
      {"1.2.3", false, {}},
      {"1..3.4", false, {}},
      {"1.2.a.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"-1.2.3.4", false, {}},
      {"", false, {}},
      {nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    VersionId id;
    // Setting valid beforehand lets the check below show that a failed parse clears the flag
    // rather than leaving it as it was.
    id.valid = true;
    EXPECT_EQ(c.valid, ParseVersionId(&id, c.text));
    EXPECT_EQ(c.valid, id.valid);
    if (c.valid) {
      EXPECT_TRUE(id == c.expected);
    }
  }
  // A null output pointer gives false even when the text is well formed.
  EXPECT_FALSE(ParseVersionId(nullptr, "1.2.3.4"));
}

TEST(ShellConfigurationTest, VersionIdsCompareByPartAndNeverWhenInvalid) {
  VersionId low, high, invalid;
  ASSERT_TRUE(ParseVersionId(&low, "14.2.0.9"));
  ASSERT_TRUE(ParseVersionId(&high, "14.10.0.0"));
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_TRUE(low <= low);
  EXPECT_FALSE(low < low);
  // A default-constructed VersionId is invalid, so every comparison involving it is false,
  // including == with itself.
  EXPECT_FALSE(invalid < low);
  EXPECT_FALSE(low < invalid);
  EXPECT_FALSE(low <= invalid);
  EXPECT_FALSE(invalid == invalid);
}

TEST(ShellConfigurationTest, SelectsTheSpecWhoseRangeHoldsTheShellVersion) {
  const std::string two_ranges =
      Config(Spec("https://a/", "release", "14.0.0.0", "14.2.0.0") +
             Spec("https://b/", "release", "14.2.0.1") + Fallback("https://fallback/"));
  const std::string adjacent = Config(Spec("https://a/", "release", "14.0.0.0", "14.2.0.0") +
                                      Spec("https://b/", "release", "14.2.0.0"));
  const std::string channels = Config(Spec("https://c/", "canary", "1.0.0.0") +
                                      Spec("https://r/", "release", "1.0.0.0"));
  struct Case {
    const char* name;
    std::string config;
    const char* version;
    const char* channel;
    const char* expected;
  };
  const Case cases[] = {
      {"inside the open range", two_ranges, "14.2.4.0", "release", "https://b/"},
      {"upper end is inclusive", two_ranges, "14.2.0.0", "release", "https://a/"},
      {"lower end is inclusive", two_ranges, "14.0.0.0", "release", "https://a/"},
      {"older than every spec", two_ranges, "13.9.9.9", "release", "https://fallback/"},
      {"shared boundary goes to the later spec", adjacent, "14.2.0.0", "release", "https://b/"},
      {"canary channel", channels, "2.0.0.0", "canary", "https://c/"},
      {"release channel", channels, "2.0.0.0", "release", "https://r/"},
      {"beta spec skipped",
       Config(Spec("https://beta/", "beta", "1.0.0.0") + Spec("https://r/", "release", "1.0.0.0")),
       "2.0.0.0", "release", "https://r/"},
      {"later Url replaces an earlier one, unknown children ignored",
       Config("<UrlSpec><Url>https://first/</Url><Url>https://second/</Url><Extra/>"
              "<Version>release</Version><OldestShellVersion>1.0.0.0</OldestShellVersion>"
              "<NewestShellVersion></NewestShellVersion></UrlSpec><Other/>" +
              std::string("<FallbackUrl><Url>https://f/</Url><Note/></FallbackUrl>")),
       "9.0.0.0", "release", "https://second/"},
      {"no fitting spec and no fallback",
       Config(Spec("https://a/", "release", "15.0.0.0")), "14.2.4.0", "release", ""},
  };
  // One capture spans all cases, and each case checks only its own slice of the log.
  lwv_test::ScopedLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first = log.Lines().size();
    EXPECT_EQ(c.expected, SelectWebAppUrl(c.config.c_str(), c.version, c.channel));
    // Warnings of an accepted file are not logged.
    EXPECT_EQ(std::vector<std::string>(), TextsSince(log, first));
  }
}

TEST(ShellConfigurationTest, RejectedFilesLogEveryMessageAndYieldTheEarlierFallback) {
  const std::string spec = Spec("https://a/", "release", "1.0.0.0");
  struct Case {
    const char* name;
    std::string config;
    const char* expected_url;
    std::string message;
  };
  // A rejected file logs exactly one line. Warnings gathered before the fault are joined straight
  // after the "Error parsing config XML: " prefix, with no separator. The only address returned is
  // a FallbackUrl that came before the faulting child, otherwise "".
  const Case cases[] = {
      {"wrong top-level tag", "<Config>" + spec + "</Config>", "",
       "Top-level tag must be SkarnConfig"},
      {"only canary specs", Config(Fallback("https://f/") + Spec("https://c/", "canary", "1.0.0.0")),
       "https://f/", "At least one UrlSpec for a release must be provided."},
      {"warnings before the fault",
       Config("<Other/><UrlSpec><Extra/><Url>https://a/</Url><Version>release</Version>"
              "</UrlSpec>"),
       "",
       "[Warning] Child 0 of SkarnConfig has unexpected name 'Other'"
       "[Warning] Child 1 of SkarnConfig (UrlSpec) has child with unexpected name 'Extra'"
       "Child 1 of SkarnConfig (UrlSpec) needs to have all of the following children: Url, "
       "Version, and OldestShellVersion"},
      {"skipped spec's warning",
       Config(Spec("https://b/", "beta", "1.0.0.0") + "<UrlSpec><Version>release</Version></UrlSpec>"),
       "",
       "[Warning] Child 0 of SkarnConfig (UrlSpec) has unrecognized webapp version "
       "'beta';skipping this entry."
       "Child 1 of SkarnConfig (UrlSpec) needs to have all of the following children: Url, "
       "Version, and OldestShellVersion"},
      {"invalid oldest version", Config(Fallback("https://f/") + Spec("https://a/", "release", "1.0")),
       "https://f/", "Child 1 of SkarnConfig (UrlSpec) uses invalid version id 1.0"},
      {"version part beyond 32 bits",
       Config(Spec("https://a/", "release", "1.0.0.0", "4294967296.0.0.0")), "",
       "Child 0 of SkarnConfig (UrlSpec) uses invalid version id 4294967296.0.0.0"},
      {"newest below oldest", Config(Spec("https://a/", "release", "2.0.0.0", "1.9.0.0")), "",
       "Child 0 of SkarnConfig (UrlSpec) has an invalid version id range 2.0.0.0 to 1.9.0.0"},
      {"fallback without an address",
       Config(spec + "<FallbackUrl><Note/></FallbackUrl>"), "",
       "[Warning] Child 1 of SkarnConfig (FallbackUrl) has child with unexpected name 'Note'"
       "Child 1 of SkarnConfig (FallbackUrl needs to specify a URL."},
      {"fallback after the fault is never read",
       Config(Spec("https://a/", "release", "x") + Fallback("https://f/")), "",
       "Child 0 of SkarnConfig (UrlSpec) uses invalid version id x"},
      {"open-ended spec that is not the last",
       Config(Spec("https://new/", "release", "2.0.0.0") + Spec("https://old/", "release", "1.0.0.0")),
       "", "The release at https://old/ has no upper version bound, but is not the most recent "
           "release"},
      {"overlapping ranges",
       Config(Spec("https://b/", "release", "1.5.0.0") +
              Spec("https://a/", "release", "1.0.0.0", "2.0.0.0")),
       "", "There is overlap between the version intervals for release urls https://a/ and "
           "https://b/"},
  };
  lwv_test::ScopedLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first = log.Lines().size();
    EXPECT_EQ(c.expected_url, SelectWebAppUrl(c.config.c_str(), "1.2.0.0", "release"));
    // The braces build a one-element vector, which asserts that exactly one line was logged.
    EXPECT_EQ(std::vector<std::string>{"Error parsing config XML: " + c.message},
              TextsSince(log, first));
  }
}

TEST(ShellConfigurationTest, UnusableInputsAreLogged) {
  // A well-formed config, so in the first four cases only the shell version or channel makes the
  // call fail.
  const std::string config = Config(Spec("https://a/", "release", "1.0.0.0"));
  lwv_test::ScopedLogCapture log;
  struct Case {
    const char* config;
    const char* version;
    const char* channel;
    const char* message;  // the start of the one line logged
  };
  // Each case returns "" and logs one line. A null version prints as nothing after the prefix, a
  // null channel as "<empty>", and malformed or null XML only needs to match the start of the
  // parse-error line.
  const Case cases[] = {
      {config.c_str(), "14.2", "release", "Invalid shell version string detected 14.2"},
      {config.c_str(), nullptr, "release", "Invalid shell version string detected "},
      {config.c_str(), "14.2.4.0", "beta", "Invalid webapp version specified: beta"},
      {config.c_str(), "14.2.4.0", nullptr, "Invalid webapp version specified: <empty>"},
      {"<SkarnConfig><UrlSpec>", "14.2.4.0", "release", "Error parsing config XML: "},
      {nullptr, "14.2.4.0", "release", "Error parsing config XML: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const size_t first = log.Lines().size();
    EXPECT_EQ("", SelectWebAppUrl(c.config, c.version, c.channel));
    const std::vector<std::string> texts = TextsSince(log, first);
    ASSERT_EQ(1u, texts.size());
    // find returns 0 only when the logged text begins with the expected message. Extra text after
    // it is allowed.
    EXPECT_EQ(0u, texts[0].find(c.message)) << texts[0];
  }
}

}  // namespace
}  // namespace cef_objects
}  // namespace lwv_shell
