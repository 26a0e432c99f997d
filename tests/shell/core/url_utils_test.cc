// Addresses, query parameters, MIME types, HTTP dates, byte ranges and the
// cross-origin whitelist.

#include "shell/core/url_utils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "include/cef_origin_whitelist.h"
#include "runtime/cross_origin_whitelist.h"
#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace core {
namespace {

TEST(UrlUtilsTest, AddressPieces) {
  const char* url = "HTTP://App.Example.COM:8080/Path/x.html?a=1&b=%2F#top";
  EXPECT_TRUE(IsValidUrl(url));
  EXPECT_EQ("http", GetUrlScheme(url));
  EXPECT_EQ("app.example.com", GetUrlHost(url));
  EXPECT_EQ("http://app.example.com:8080/", GetUrlOrigin(url));
  EXPECT_EQ("a=1&b=%2F", GetUrlQuery(url));
  EXPECT_EQ("", GetUrlOrigin("about:blank"));
  for (const char* bad : {static_cast<const char*>(nullptr), "", "no scheme here"}) {
    EXPECT_FALSE(IsValidUrl(bad));
    EXPECT_EQ("", GetUrlScheme(bad));
    EXPECT_EQ("", GetUrlHost(bad));
    EXPECT_EQ("", GetUrlOrigin(bad));
    EXPECT_EQ("", GetUrlQuery(bad));
  }
}

TEST(UrlUtilsTest, UrlDecodeKeepsPlusControlsAndBrokenUtf8) {
  EXPECT_EQ("/home/user/My Files/a+b #1?.txt",
            UrlDecode("%2Fhome%2Fuser%2FMy%20Files%2Fa+b%20%231%3F.txt"));
  EXPECT_EQ("100%", UrlDecode("100%25"));
  EXPECT_EQ("caf\xC3\xA9", UrlDecode("caf%C3%A9"));
  EXPECT_EQ("a%00b%0Ac", UrlDecode("a%00b%0Ac"));
  EXPECT_EQ("%FFx", UrlDecode("%FFx"));
  EXPECT_EQ("", UrlDecode(""));
}

TEST(UrlUtilsTest, EscapeUrlCharactersEscapesPercentFirst) {
  std::string text = "C:\\My Docs\\100% {\"a\"}'$^!`";
  EscapeUrlCharacters(&text);
  EXPECT_EQ("C:%5CMy%20Docs%5C100%25%20%7B%22a%22%7D%27%24%5E%21%60", text);
  // Escaping and decoding give the path back; a backslash is part of a
  // name, so an address never names another file than the path does.
  for (const char* original : {"/tmp/50% off {new}.png", "/home/u/Downloads/..\\.bashrc"}) {
    SCOPED_TRACE(original);
    std::string path = original;
    EscapeUrlCharacters(&path);
    EXPECT_EQ(std::string::npos, path.find('\\'));
    EXPECT_EQ(original, UrlDecode(path));
  }
  std::string empty;
  EscapeUrlCharacters(&empty);
  EXPECT_EQ("", empty);
  EscapeUrlCharacters(nullptr);
}

TEST(UrlUtilsTest, HostComparisons) {
  EXPECT_TRUE(IsSameHost("http://A.example.com/x", "https://a.EXAMPLE.com:9/y"));
  EXPECT_FALSE(IsSameHost("http://a.example.com/", "http://b.example.com/"));
  EXPECT_FALSE(IsSameHost("", "http://a/"));
  EXPECT_TRUE(IsSameHost("junk", "more junk"));  // both hosts are ""

  EXPECT_TRUE(HostMatchesDomain("Example.com", "example.COM"));
  EXPECT_TRUE(HostMatchesDomain("app.example.com", "example.com"));
  EXPECT_FALSE(HostMatchesDomain("badexample.com", "example.com"));
  EXPECT_FALSE(HostMatchesDomain("example.com.evil.net", "example.com"));
  // Only the first occurrence is tried.
  EXPECT_FALSE(HostMatchesDomain("example.com.example.com", "example.com"));
  EXPECT_FALSE(HostMatchesDomain("", "example.com"));
  EXPECT_FALSE(HostMatchesDomain("example.com", nullptr));
}

TEST(UrlUtilsTest, AvailablePortCanBeBound) {
  const int port = GetAvailablePort();
  ASSERT_GE(port, 1);
  ASSERT_LE(port, 65535);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  close(fd);
}

TEST(UrlUtilsTest, CrossOriginWhitelistForLocalApplicationHosts) {
  CrossOriginWhitelist local = BuildCrossOriginWhitelist("http://localhost:3000/app/");
  EXPECT_EQ("http://localhost:3000/", local.origin);
  EXPECT_TRUE(local.is_http);
  EXPECT_EQ(std::vector<std::string>{kStaticContentDomain}, local.target_domains);

  const std::string staging = std::string("https://app.") + kInternalDomain + "/";
  CrossOriginWhitelist internal = BuildCrossOriginWhitelist(staging.c_str());
  EXPECT_FALSE(internal.is_http);
  EXPECT_EQ(1u, internal.target_domains.size());
  const std::string sign_in = std::string("https://") + kSignInHost + "/editor";
  EXPECT_EQ(1u, BuildCrossOriginWhitelist(sign_in.c_str()).target_domains.size());

  CrossOriginWhitelist other = BuildCrossOriginWhitelist("https://elsewhere.net/");
  EXPECT_EQ("https://elsewhere.net/", other.origin);
  EXPECT_TRUE(other.target_domains.empty());
  EXPECT_EQ("", BuildCrossOriginWhitelist("about:blank").origin);
  EXPECT_EQ("", BuildCrossOriginWhitelist(nullptr).origin);

  CefClearCrossOriginWhitelist();
  ApplyCrossOriginWhitelist(local);
  auto entries = cef_runtime::GetCrossOriginWhitelist();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("http://localhost:3000/", entries[0].source_origin);
  EXPECT_EQ("https", entries[0].target_protocol);
  EXPECT_EQ(kStaticContentDomain, entries[0].target_domain);
  EXPECT_TRUE(entries[0].allow_target_subdomains);
  EXPECT_EQ("http", entries[1].target_protocol);

  // Applying another whitelist replaces the whole list.
  ApplyCrossOriginWhitelist(internal);
  entries = cef_runtime::GetCrossOriginWhitelist();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("https", entries[0].target_protocol);
  ApplyCrossOriginWhitelist(other);
  EXPECT_TRUE(cef_runtime::GetCrossOriginWhitelist().empty());
}

TEST(UrlUtilsTest, ParseQueryStringDropsIncompletePieces) {
  QueryParameterMap params;
  ParseQueryString("method=read&file=%2Ftmp%2Fa&flag&=x&data=YQ==&empty=&method=write&&z=1",
                   &params);
  EXPECT_EQ((QueryParameterMap{{"method", "read"}, {"file", "%2Ftmp%2Fa"}, {"z", "1"}}), params);
  ParseQueryString(nullptr, &params);
  ParseQueryString("a=1", nullptr);
  EXPECT_EQ(3u, params.size());
}

TEST(UrlUtilsTest, IntParameter) {
  const QueryParameterMap params = {{"q", "85"},          {"neg", "-12"},
                                    {"big", "2147483648"}, {"huge", "99999999999999999999"},
                                    {"min", "-2147483648"}, {"x", "12a"}};
  int value = 7;
  EXPECT_TRUE(GetIntParameter("q", "H", "m", params, &value));
  EXPECT_EQ(85, value);
  EXPECT_TRUE(GetIntParameter("neg", "H", "m", params, &value));
  EXPECT_EQ(-12, value);
  EXPECT_TRUE(GetIntParameter("min", "H", "m", params, &value));
  EXPECT_EQ(INT32_MIN, value);
  value = 7;
  for (const char* name : {"big", "huge", "x", "absent"}) {
    EXPECT_FALSE(GetIntParameter(name, "H", "m", params, &value)) << name;
    EXPECT_EQ(7, value);
  }
  EXPECT_FALSE(GetIntParameter("q", "H", "m", params, nullptr));
  EXPECT_FALSE(GetIntParameter("", "H", "m", params, &value));
}

TEST(UrlUtilsTest, ParameterMessagesNeedHandlerAndMethod) {
  const QueryParameterMap params = {{"q", "x"}, {"flag", "yes"}, {"r", "1/0"}};
  int number;
  bool flag;
  RationalNumber rational;
  {
    lwv_test::ScopedLogCapture log;
    EXPECT_FALSE(GetIntParameter("missing", "", "", params, &number));
    EXPECT_FALSE(GetIntParameter("q", nullptr, "read", params, &number));
    EXPECT_FALSE(GetRationalParameter("r", "AVHandler", "", params, &rational));
    EXPECT_FALSE(log.Contains(" request"));
  }
  lwv_test::ScopedLogCapture log;
  EXPECT_FALSE(GetIntParameter("missing", "FileHandler", "read", params, &number));
  EXPECT_FALSE(GetIntParameter("q", "FileHandler", "read", params, &number));
  EXPECT_FALSE(GetBoolParameter("flag", "DialogHandler", "open", params, &flag));
  EXPECT_FALSE(GetRationalParameter("r", "AVHandler", "capture", params, &rational));
  std::string text;
  EXPECT_FALSE(GetStringParameter("missing", "PrefHandler", "get", params, &text));
  EXPECT_TRUE(log.Contains("missing parameter is missing in FileHandler read request"));
  EXPECT_TRUE(log.Contains("q parameter is not a valid integer in FileHandler read request"));
  EXPECT_TRUE(log.Contains(
      "flag parameter is not a valid boolean value  in DialogHandler open request. value=yes"));
  EXPECT_TRUE(log.Contains(
      "r parameter is not a valid rational number in AVHandler capture request. value=1/0"));
  EXPECT_TRUE(log.Contains("missing parameter is missing in PrefHandler get request"));
  size_t messages = 0;
  for (const std::string& line : log.Lines()) messages += line.find(" request") != std::string::npos;
  EXPECT_EQ(5u, messages);
}

TEST(UrlUtilsTest, StringAndBoolParameters) {
  const QueryParameterMap params = {{"path", "%2Ftmp"}, {"on", "TRUE"}, {"off", "False"}};
  std::string text = "kept";
  EXPECT_TRUE(GetStringParameter("path", "H", "m", params, &text));
  EXPECT_EQ("%2Ftmp", text);
  bool flag = false;
  EXPECT_TRUE(GetBoolParameter("on", "H", "m", params, &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(GetBoolParameter("off", "H", "m", params, &flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(GetBoolParameter("path", "H", "m", params, &flag));
  EXPECT_FALSE(flag);
  // An empty value cannot come from ParseQueryString, but a map may hold one.
  QueryParameterMap with_empty = {{"e", ""}};
  lwv_test::ScopedLogCapture log;
  EXPECT_FALSE(GetStringParameter("e", "H", "m", with_empty, &text));
  EXPECT_TRUE(log.Contains("e is empty in H m request"));
  EXPECT_EQ("%2Ftmp", text);
}

TEST(UrlUtilsTest, RationalParameter) {
  struct Case {
    const char* value;
    bool ok;
    int64_t numerator;
    uint64_t denominator;
  };
  const Case cases[] = {
      {"-1/1", true, -1, 1},   {"2/4", true, 1, 2},    {"1001/30000", true, 1001, 30000},
      {"0/5", true, 0, 1},     {"1/0", false, 0, 0},   {"1/-2", false, 0, 0},
      {"1/2/3", false, 0, 0},  {"1", false, 0, 0},     {"a/2", false, 0, 0},
      {"1/", false, 0, 0},     {"/2", false, 0, 0},
      {"99999999999999999999/1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RationalNumber out(7, 3);
    EXPECT_EQ(c.ok, GetRationalParameter("t", "H", "m", {{"t", c.value}}, &out));
    if (c.ok) {
      EXPECT_EQ(c.numerator, out.numerator());
      EXPECT_EQ(c.denominator, out.denominator());
    } else {
      EXPECT_EQ(RationalNumber(7, 3), out);
    }
  }
}

TEST(UrlUtilsTest, MimeTypes) {
  char buffer[1000];
  EXPECT_TRUE(GetMimeTypeForExtension("JPG", buffer, sizeof(buffer)));
  EXPECT_STREQ("image/jpeg", buffer);
  const std::pair<const char*, const char*> samples[] = {
      {"html", "text/html"}, {"json", "text/json"}, {"js", "application/x-javascript"},
      {"Opus", "audio/ogg"}, {"webm", "video/webm"}, {"zip", "application/x-zip-compressed"},
      {"svg", "image/svg+xml"}, {"mp3", "audio/x-mp3"},
  };
  for (const auto& sample : samples) {
    ASSERT_TRUE(GetMimeTypeForExtension(sample.first, buffer, sizeof(buffer))) << sample.first;
    EXPECT_STREQ(sample.second, buffer);
  }
  EXPECT_FALSE(GetMimeTypeForExtension("exe", buffer, sizeof(buffer)));
  EXPECT_FALSE(GetMimeTypeForExtension(nullptr, buffer, sizeof(buffer)));
  EXPECT_FALSE(GetMimeTypeForExtension("png", nullptr, 10));
  EXPECT_FALSE(GetMimeTypeForExtension("png", buffer, 0));
  EXPECT_FALSE(GetMimeTypeForExtension("png", buffer, 9));  // "image/png" needs 10
  EXPECT_TRUE(GetMimeTypeForExtension("png", buffer, 10));
}

TEST(UrlUtilsTest, HttpDates) {
  char buffer[200];
  ASSERT_TRUE(FormatHttpDate(784111777, buffer, sizeof(buffer)));
  EXPECT_STREQ("Sun, 06 Nov 1994 08:49:37 GMT", buffer);
  ASSERT_TRUE(FormatHttpDate(0, buffer, sizeof(buffer)));
  EXPECT_STREQ("Thu, 01 Jan 1970 00:00:00 GMT", buffer);
  EXPECT_FALSE(FormatHttpDate(0, nullptr, 200));
  EXPECT_FALSE(FormatHttpDate(0, buffer, 0));
  EXPECT_FALSE(FormatHttpDate(0, buffer, 29));
  EXPECT_TRUE(FormatHttpDate(0, buffer, 30));
}

TEST(UrlUtilsTest, ByteRanges) {
  struct Case {
    const char* header;
    bool ok;
    std::vector<std::pair<int64_t, int64_t>> ranges;
  };
  const Case cases[] = {
      {"bytes=0-0", true, {{0, 0}}},
      {"bytes=100-", true, {{100, -1}}},
      {"bytes=0-99,200-299", true, {{0, 99}, {200, 299}}},
      {"Bytes=5-5", true, {{5, 5}}},
      // Files over 2 GiB.
      {"bytes=3000000000-6000000000", true, {{3000000000LL, 6000000000LL}}},
      {"bytes=-100", false, {}},
      {"bytes=10-5", false, {}},
      {"bytes=0-9,,20-", false, {{0, 9}}},
      {"bytes=0-9,-5", false, {{0, 9}}},
      {"items=0-9", false, {}},
      {"bytes=5", false, {}},
      {"bytes=1", false, {}},
      {"bytes=99999999999999999999-", false, {}},
      {"bytes=0-99999999999999999999", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::vector<ByteRange> ranges;
    EXPECT_EQ(c.ok, ParseByteRanges(c.header, &ranges));
    ASSERT_EQ(c.ranges.size(), ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(c.ranges[i].first, ranges[i].first);
      EXPECT_EQ(c.ranges[i].second, ranges[i].last);
    }
  }
  std::vector<ByteRange> ranges;
  EXPECT_FALSE(ParseByteRanges(nullptr, &ranges));
  EXPECT_FALSE(ParseByteRanges("bytes=0-1", nullptr));
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
