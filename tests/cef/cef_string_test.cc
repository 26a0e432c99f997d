// CefString, including strings attached to the settings structures, and the
// settings structures' copies.

#include "include/internal/cef_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "include/cef_base.h"

namespace {

TEST(CefStringTest, ConvertsAndCompares) {
  const char* null_text = nullptr;
  // A null char pointer yields an empty string instead of failing.
  EXPECT_TRUE(CefString(null_text).empty());
  EXPECT_STREQ(CefString().c_str(), "");
  CefString text("Größe");  // UTF-8 bytes are kept as they are
  // The length is the UTF-8 byte count: ö and ß take two bytes each, so the five letters give 7.
  EXPECT_EQ(text.length(), std::string("Größe").size());
  EXPECT_EQ(text.ToString(), "Größe");
  std::string converted = text;
  EXPECT_EQ(converted, "Größe");

  // The std::string built with an explicit length of 3 keeps the embedded NUL that a plain char
  // pointer would end at.
  CefString with_nul(std::string("a\0b", 3));
  EXPECT_EQ(with_nul.length(), 3u);
  EXPECT_EQ(with_nul.ToString(), std::string("a\0b", 3));
  // With "a" a prefix of "a\0b", the two differ and "a" sorts first, so comparison runs over the
  // full length past the NUL.
  EXPECT_NE(with_nul, CefString("a"));
  EXPECT_TRUE(CefString("a") < with_nul);

  EXPECT_TRUE(text == "Größe");
  EXPECT_TRUE("Größe" == text);
  EXPECT_TRUE(std::string("Größe") == text);
  EXPECT_TRUE(text != "Grosse");
  EXPECT_TRUE(CefString("abc") < CefString("abd"));
  // A shorter prefix sorts before the longer string.
  EXPECT_TRUE(CefString("ab") < CefString("abc"));

  CefString copy = text;
  copy = "changed";
  // Assigning to the copy leaves the original unchanged.
  EXPECT_EQ(text.ToString(), "Größe");
  CefString moved = std::move(copy);
  EXPECT_EQ(moved.ToString(), "changed");
  const CefString& same = moved;
  moved = same;  // self-assignment keeps the contents
  EXPECT_EQ(moved.ToString(), "changed");
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(CefStringTest, AttachedStringsWriteIntoSettingsFields) {
  CefSettings settings;
  // The constructor sets size to the C structure's size, and the check after Reset below expects
  // it kept.
  EXPECT_EQ(settings.size, sizeof(cef_settings_t));
  // Attaching to a field makes the assignment write into the settings record itself.
  CefString(&settings.cache_path) = "/home/user/.cache/app";
  CefString(&settings.log_file) = std::string("/logs/debug.log");
  CefString(&settings.locale).FromString("de-DE");
  EXPECT_EQ(CefString(&settings.cache_path).ToString(), "/home/user/.cache/app");

  // Copies are deep: changing one settings record leaves the other alone.
  CefSettings copy = settings;
  CefString(&settings.cache_path).clear();
  CefString(&settings.locale) = CefString(&settings.log_file);  // field to field
  EXPECT_TRUE(CefString(&settings.cache_path).empty());
  EXPECT_EQ(CefString(&settings.locale).ToString(), "/logs/debug.log");
  EXPECT_EQ(CefString(&copy.cache_path).ToString(), "/home/user/.cache/app");
  EXPECT_EQ(CefString(&copy.locale).ToString(), "de-DE");

  // A string copied out of a field outlives the record.
  CefString kept;
  {
    CefSettings scoped = copy;
    kept = CefString(&scoped.log_file);
  }
  EXPECT_EQ(kept.ToString(), "/logs/debug.log");

  // The port is set so Reset can be seen to zero plain fields as well as strings.
  copy.remote_debugging_port = 9222;
  const CefSettings& same = copy;
  copy = same;  // self-assignment
  EXPECT_EQ(CefString(&copy.cache_path).ToString(), "/home/user/.cache/app");
  copy.Reset();
  EXPECT_TRUE(CefString(&copy.cache_path).empty());
  EXPECT_EQ(copy.remote_debugging_port, 0);
  EXPECT_EQ(copy.size, sizeof(cef_settings_t));

  CefBrowserSettings browser;
  EXPECT_EQ(browser.webgl, STATE_DEFAULT);
  // Reset returns a changed state field to STATE_DEFAULT, its starting value.
  browser.webgl = STATE_DISABLED;
  browser.Reset();
  EXPECT_EQ(browser.webgl, STATE_DEFAULT);
  EXPECT_EQ(browser.size, sizeof(cef_browser_settings_t));
}

}  // namespace
