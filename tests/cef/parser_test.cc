// Address parsing and decoding: canonical forms the shell relies on when it
// compares hosts, builds origins and decodes path parameters.

#include "include/cef_parser.h"

#include <gtest/gtest.h>

#include "include/capi/cef_parser_capi.h"
#include "include/cef_origin_whitelist.h"
#include "runtime/cross_origin_whitelist.h"

namespace {

struct ParseCase {
  const char* url;
  const char* spec;
  const char* scheme;
  const char* host;
  const char* port;
  const char* origin;
  const char* path;
  const char* query;
  const char* fragment;
};

std::string Field(const cef_string_t& s) { return CefString(&s).ToString(); }

TEST(CefParseURLTest, CanonicalForms) {
  const ParseCase cases[] = {
      {"http://example.com", "http://example.com/", "http", "example.com", "",
       "http://example.com/", "/", "", ""},
      {"HTTPS://WWW.Example.COM:443/A/b?Q=1#Frag", "https://www.example.com/A/b?Q=1#Frag",
       "https", "www.example.com", "", "https://www.example.com/", "/A/b", "Q=1", "Frag"},
      {"http://localhost:8080/api/file?method=read&file=%2Ftmp%2Fa.txt",
       "http://localhost:8080/api/file?method=read&file=%2Ftmp%2Fa.txt", "http", "localhost",
       "8080", "http://localhost:8080/", "/api/file", "method=read&file=%2Ftmp%2Fa.txt", ""},
      {"http://host:80/", "http://host/", "http", "host", "", "http://host/", "/", "", ""},
      {"https://host:80/", "https://host:80/", "https", "host", "80", "https://host:80/",
       "/", "", ""},
      {"ws://h:80/s", "ws://h/s", "ws", "h", "", "ws://h/", "/s", "", ""},
      {"wss://h:8443", "wss://h:8443/", "wss", "h", "8443", "wss://h:8443/", "/", "", ""},
      {"ftp://h:21/x", "ftp://h/x", "ftp", "h", "", "ftp://h/", "/x", "", ""},
      {"http://h:0080/", "http://h/", "http", "h", "", "http://h/", "/", "", ""},
      {"http://[::1]:9222/json", "http://[::1]:9222/json", "http", "[::1]", "9222",
       "http://[::1]:9222/", "/json", "", ""},
      {"http://[2001:DB8:0:0:0:0:0:1]/", "http://[2001:db8::1]/", "http",
       "[2001:db8::1]", "", "http://[2001:db8::1]/", "/", "", ""},
      {"http://user:pass@Host.com:81/p", "http://user:pass@host.com:81/p", "http",
       "host.com", "81", "http://host.com:81/", "/p", "", ""},
      {"http://127.0.0.1:3000/a/./b/../c", "http://127.0.0.1:3000/a/c", "http",
       "127.0.0.1", "3000", "http://127.0.0.1:3000/", "/a/c", "", ""},
      {"http://h/a%2Fb%20c/%41", "http://h/a%2Fb%20c/%41", "http", "h", "",
       "http://h/", "/a%2Fb%20c/%41", "", ""},
      {"http://h/a b\"<>", "http://h/a%20b%22%3C%3E", "http", "h", "", "http://h/",
       "/a%20b%22%3C%3E", "", ""},
      {"http:\\\\h\\a\\b", "http://h/a/b", "http", "h", "", "http://h/", "/a/b", "", ""},
      {"  http://h/\tx\n  ", "http://h/x", "http", "h", "", "http://h/", "/x", "", ""},
      {"file:///home/user/a%20b.html", "file:///home/user/a%20b.html", "file", "", "",
       "file:///", "/home/user/a%20b.html", "", ""},
      {"about:blank", "about:blank", "about", "", "", "", "blank", "", ""},
      {"lwv-template://Some/Path?x=1", "lwv-template://Some/Path?x=1", "lwv-template",
       "", "", "", "//Some/Path", "x=1", ""},
      {"data:text/plain,hi", "data:text/plain,hi", "data", "", "", "", "text/plain,hi",
       "", ""},
      {"http://h?a=\"b\"'", "http://h/?a=%22b%22%27", "http", "h", "", "http://h/", "/",
       "a=%22b%22%27", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL(c.url, parts));
    EXPECT_EQ(c.spec, Field(parts.spec));
    EXPECT_EQ(c.scheme, Field(parts.scheme));
    EXPECT_EQ(c.host, Field(parts.host));
    EXPECT_EQ(c.port, Field(parts.port));
    EXPECT_EQ(c.origin, Field(parts.origin));
    EXPECT_EQ(c.path, Field(parts.path));
    EXPECT_EQ(c.query, Field(parts.query));
    EXPECT_EQ(c.fragment, Field(parts.fragment));
  }
}

TEST(CefParseURLTest, InvalidAddresses) {
  const char* const cases[] = {
      "", "example.com/path", "/just/a/path", "1http://h/", "http://", "http://h:65536/",
      "http://h:8x/", "http://[::1/", "http://[::g]/", "http://a b/", "http://h%2Fx/",
      "http://256.0.0.1/", "http://user@/", "file://h:80/x",
  };
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    CefURLParts parts;
    CefParseURL("http://previous/", parts);
    EXPECT_FALSE(CefParseURL(url, parts));
    EXPECT_EQ("", Field(parts.spec));
    EXPECT_EQ("", Field(parts.host));
  }
}

TEST(CefParseURLTest, UserInfoAndIPv4Forms) {
  CefURLParts parts;
  ASSERT_TRUE(CefParseURL("http://a%20b:p:q@h/", parts));
  EXPECT_EQ("a%20b", Field(parts.username));
  EXPECT_EQ("p%3Aq", Field(parts.password));
  EXPECT_EQ("http://h/", Field(parts.origin));

  ASSERT_TRUE(CefParseURL("http://0x7f.1/", parts));
  EXPECT_EQ("127.0.0.1", Field(parts.host));

  // A second parse replaces every field of the first.
  ASSERT_TRUE(CefParseURL("about:blank", parts));
  EXPECT_EQ("", Field(parts.username));
  EXPECT_EQ("", Field(parts.host));
}

TEST(CefParseURLTest, CFunctionAndCopies) {
  cef_string_t url = {};
  CefString(&url).FromString("HTTP://H/x");
  CefURLParts parts;
  EXPECT_EQ(1, cef_parse_url(&url, &parts));
  CefURLParts copy(parts);
  parts.Reset();
  EXPECT_EQ("http://h/x", Field(copy.spec));
  EXPECT_EQ("", Field(parts.spec));
  CefString(&url).FromString("nope");
  EXPECT_EQ(0, cef_parse_url(&url, &copy));
  EXPECT_EQ("", Field(copy.spec));
  CefString(&url).clear();
}

struct DecodeCase {
  const char* text;
  int rules;
  bool convert_to_utf8;
  const char* expected;
};

TEST(CefURIDecodeTest, RulesAndKeptEscapes) {
  const int k14 = UU_SPACES | UU_PATH_SEPARATORS | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS;
  const DecodeCase cases[] = {
      {"%2Fhome%2Fuser%2Fmy%20file.txt", k14, false, "/home/user/my file.txt"},
      {"a%2fb%5Cc", k14, false, "a/b\\c"},
      {"%23%25%26%2B%2C%3B%3D%3F%40", k14, false, "#%&+,;=?@"},
      {"a+b", k14, false, "a+b"},
      {"a+b%20c", UU_NORMAL | UU_REPLACE_PLUS_WITH_SPACE, false, "a b%20c"},
      {"%41%7E%3A", UU_NORMAL, false, "A~:"},
      {"%2F%20%25", UU_NORMAL, false, "%2F%20%25"},
      {"%2F%20", UU_NONE, false, "%2F%20"},
      {"%00%0A%1F%7F", k14, false, "%00%0A%1F%7F"},
      {"%C3%A9t%C3%A9", k14, false, "\xC3\xA9t\xC3\xA9"},
      {"%E2%82%AC", k14, true, "\xE2\x82\xAC"},
      {"%F0%9F%98%80", k14, false, "\xF0\x9F\x98\x80"},
      // Escaped bytes that do not form a character stay encoded.
      {"%C3%28", k14, false, "%C3("},
      {"%FF%FE", k14, false, "%FF%FE"},
      {"%C0%AF", k14, false, "%C0%AF"},
      {"%ED%A0%80", k14, false, "%ED%A0%80"},
      {"%E2%82", k14, false, "%E2%82"},
      // Malformed escapes pass through.
      {"100%", k14, false, "100%"},
      {"%zz%4", k14, false, "%zz%4"},
      {"", k14, false, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected,
              CefURIDecode(c.text, c.convert_to_utf8, static_cast<cef_uri_unescape_rule_t>(c.rules))
                  .ToString());
  }
}

TEST(CefURIDecodeTest, ConvertToUtf8RefusesInvalidInput) {
  // Raw invalid bytes in the input: the decoded text would not be UTF-8.
  const std::string text = "\xFF%20x";
  EXPECT_EQ(text, CefURIDecode(text, true, UU_SPACES).ToString());
  EXPECT_EQ("\xFF x", CefURIDecode(text, false, UU_SPACES).ToString());
}

TEST(CefURIDecodeTest, CFunction) {
  cef_string_t text = {};
  CefString(&text).FromString("a%2Fb");
  cef_string_userfree_t decoded = cef_uridecode(&text, 0, UU_PATH_SEPARATORS);
  ASSERT_NE(nullptr, decoded);
  EXPECT_EQ("a/b", CefString(decoded).ToString());
  cef_string_userfree_free(decoded);
  EXPECT_EQ(nullptr, cef_uridecode(nullptr, 0, UU_NORMAL));
  CefString(&text).clear();
}

TEST(CrossOriginWhitelistTest, RecordsAndClears) {
  ASSERT_TRUE(CefClearCrossOriginWhitelist());
  EXPECT_TRUE(CefAddCrossOriginWhitelistEntry("http://localhost:8080/", "https", "example.com",
                                              true));
  EXPECT_TRUE(CefAddCrossOriginWhitelistEntry("http://localhost:8080/", "http", "example.com",
                                              false));
  EXPECT_FALSE(CefAddCrossOriginWhitelistEntry("not an origin", "https", "example.com", true));
  EXPECT_FALSE(CefAddCrossOriginWhitelistEntry("http://a/", "", "example.com", true));

  auto entries = cef_runtime::GetCrossOriginWhitelist();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("http://localhost:8080/", entries[0].source_origin);
  EXPECT_EQ("https", entries[0].target_protocol);
  EXPECT_EQ("example.com", entries[0].target_domain);
  EXPECT_TRUE(entries[0].allow_target_subdomains);
  EXPECT_EQ("http", entries[1].target_protocol);
  EXPECT_FALSE(entries[1].allow_target_subdomains);

  EXPECT_TRUE(CefClearCrossOriginWhitelist());
  EXPECT_TRUE(cef_runtime::GetCrossOriginWhitelist().empty());
}

}  // namespace
