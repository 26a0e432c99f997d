/*
 * Checks the JSON helpers: parsing text, reading typed members of an object, reading a reduced
 * rational number, and serialising with invalid UTF-8 replaced. Most cases check both the return
 * value and the output argument, which a refused read must leave as it was. Parse failures and
 * library errors report their reasons only in the log, so those tests read it through
 * ScopedLogCapture.
 */
#include "shell/core/json_utils.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace core {
namespace {

// EXPECT rather than ASSERT: a bad fixture records a failure naming the text, and the test goes on
// with whatever the value holds.
json Parse(const char* text) {
  json value;
  EXPECT_TRUE(ParseJsonString(text, &value)) << text;
  return value;
}

TEST(JsonUtilsTest, ParseJsonString) {
  const json value = Parse(R"({"a": [1, 2.5, "x"], "b": {"c": null}})");
  EXPECT_EQ(value["a"][1], 2.5);
  EXPECT_TRUE(value["b"]["c"].is_null());
}

TEST(JsonUtilsTest, ParseJsonStringFailuresLog) {
  lwv_test::ScopedLogCapture log;
  json untouched = {{"keep", true}};
  // Null and empty input are refused before parsing, so the output keeps its content and one fixed
  // message is logged.
  EXPECT_FALSE(ParseJsonString(nullptr, &untouched));
  EXPECT_FALSE(ParseJsonString("", &untouched));
  EXPECT_EQ(untouched, json({{"keep", true}}));
  EXPECT_TRUE(log.Contains("ParseJsonString failed to parse empty or null JSON string"));

  json value;
  EXPECT_FALSE(ParseJsonString("{\"a\": 1,}", &value));
  // Text that reaches the parser and fails leaves a discarded value instead, so the output is not
  // kept in this case.
  EXPECT_TRUE(value.is_discarded());
  // Comments are not JSON.
  EXPECT_FALSE(ParseJsonString("{\"a\": 1 /* one */}", &value));

  // One entry: the fixed text, a line break and the whole input.
  const std::vector<std::string> lines = log.Lines();
  bool found = false;
  // Each line is paired with the next one. Writing i + 1 < size keeps an empty log from wrapping
  // the unsigned size round.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string kFixed = "] ParseJsonString failed to parse:";
    if (lines[i].size() >= kFixed.size() &&
        lines[i].compare(lines[i].size() - kFixed.size(), kFixed.size(), kFixed) == 0 &&
        lines[i + 1] == "{\"a\": 1,}") {
      found = true;
    }
  }
  EXPECT_TRUE(found) << log.path();
}

TEST(JsonUtilsTest, MemberGettersAcceptOnlyTheirTypes) {
  const json object = Parse(R"({
      "string": "text", "int": -7, "big": 4294967297, "negative_big": -4294967297,
      "float": 2.5, "bool": true, "array": [1], "null": null})");

  std::string text = "untouched";
  EXPECT_TRUE(GetJsonString(object, "string", &text));
  EXPECT_EQ(text, "text");

  int number = 42;
  EXPECT_TRUE(GetJsonInt(object, "int", &number));
  EXPECT_EQ(number, -7);
  // 4294967297 is 2^32 + 1, so 32 bits keep 1. -4294967297 leaves all 32 bits set, which reads as
  // -1.
  EXPECT_TRUE(GetJsonInt(object, "big", &number));
  EXPECT_EQ(number, 1);  // the low 32 bits
  EXPECT_TRUE(GetJsonInt(object, "negative_big", &number));
  EXPECT_EQ(number, -1);

  float real = 0.0f;
  EXPECT_TRUE(GetJsonFloat(object, "float", &real));
  EXPECT_FLOAT_EQ(real, 2.5f);
  EXPECT_TRUE(GetJsonFloat(object, "int", &real));
  EXPECT_FLOAT_EQ(real, -7.0f);
  EXPECT_TRUE(GetJsonFloat(object, "big", &real));
  // The literal rounds to the same float as the converted value, so they compare equal although
  // neither is exactly 4294967297.
  EXPECT_FLOAT_EQ(real, 4294967297.0f);

  bool flag = false;
  EXPECT_TRUE(GetJsonBool(object, "bool", &flag));
  EXPECT_TRUE(flag);

  // Every getter refuses the other types and missing members, leaving the
  // output untouched.
  const char* const kKeys[] = {"string", "int", "float", "bool", "array", "null", "missing"};
  for (const char* key : kKeys) {
    SCOPED_TRACE(key);
    std::string text_out = "untouched";
    int int_out = 42;
    float float_out = 4.5f;
    bool bool_out = false;
    const std::string k = key;
    EXPECT_EQ(GetJsonString(object, key, &text_out), k == "string");
    EXPECT_EQ(GetJsonInt(object, key, &int_out), k == "int");
    // Only the float getter takes two types, integers and floats.
    EXPECT_EQ(GetJsonFloat(object, key, &float_out), k == "int" || k == "float");
    EXPECT_EQ(GetJsonBool(object, key, &bool_out), k == "bool");
    if (k != "string") {
      EXPECT_EQ(text_out, "untouched");
    }
    if (k != "int") {
      EXPECT_EQ(int_out, 42);
    }
    if (k != "int" && k != "float") {
      EXPECT_EQ(float_out, 4.5f);
    }
    if (k != "bool") {
      EXPECT_FALSE(bool_out);
    }
  }

  // Not an object, a null key or output.
  EXPECT_FALSE(GetJsonString(object["array"], "0", &text));
  EXPECT_FALSE(GetJsonString(json("text"), "string", &text));
  EXPECT_FALSE(GetJsonString(object, nullptr, &text));
  EXPECT_FALSE(GetJsonString(object, "string", nullptr));
}

TEST(JsonUtilsTest, GetJsonFloatOfHugeDoubleGivesInfinity) {
  // ±1e300 is far outside the float range, so narrowing gives an infinity of the same sign, and
  // the getter still reports success.
  const json object = Parse(R"({"huge": 1e300, "tiny": -1e300})");
  float value = 0.0f;
  EXPECT_TRUE(GetJsonFloat(object, "huge", &value));
  EXPECT_TRUE(std::isinf(value) && value > 0);
  EXPECT_TRUE(GetJsonFloat(object, "tiny", &value));
  EXPECT_TRUE(std::isinf(value) && value < 0);
}

TEST(JsonUtilsTest, GetJsonRationalNumber) {
  const json object = Parse(R"({
      "half": {"numerator": 2, "denominator": 4},
      "negative": {"numerator": -3, "denominator": 9},
      "zero_denominator": {"numerator": 1, "denominator": 0},
      "negative_denominator": {"numerator": 1, "denominator": -2},
      "missing_numerator": {"denominator": 2},
      "float_numerator": {"numerator": 1.5, "denominator": 2},
      "not_object": [1, 2]})");

  RationalNumber value;
  // 2/4 comes back as 1/2 and -3/9 as -1/3, with the sign on the numerator and an unsigned
  // denominator.
  EXPECT_TRUE(GetJsonRationalNumber(object, "half", &value));
  EXPECT_EQ(value.numerator(), 1);
  EXPECT_EQ(value.denominator(), 2u);
  EXPECT_TRUE(GetJsonRationalNumber(object, "negative", &value));
  EXPECT_EQ(value.numerator(), -1);
  EXPECT_EQ(value.denominator(), 3u);

  const char* const kRefused[] = {"zero_denominator", "negative_denominator",
                                  "missing_numerator", "float_numerator", "not_object",
                                  "missing"};
  for (const char* key : kRefused) {
    SCOPED_TRACE(key);
    RationalNumber untouched(7, 5);
    EXPECT_FALSE(GetJsonRationalNumber(object, key, &untouched));
    EXPECT_EQ(untouched.numerator(), 7);
    EXPECT_EQ(untouched.denominator(), 5u);
  }
}

TEST(JsonUtilsTest, JsonToStringReplacesInvalidUtf8) {
  json value = {{"name", std::string("bad \xff\xfe byte")}, {"n", 1}};
  // Each of the two bad bytes gets its own three-byte replacement, and keys come out sorted, so
  // "n" precedes "name".
  EXPECT_EQ(JsonToString(value), "{\"n\":1,\"name\":\"bad \xef\xbf\xbd\xef\xbf\xbd byte\"}");
  EXPECT_EQ(JsonToString(json::array({1, 2}), 1), "[\n 1,\n 2\n]");
  EXPECT_EQ(JsonToString(json("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
}

TEST(JsonUtilsDeathTest, LibraryErrorsAreLoggedBeforeAborting) {
  // Exceptions are off: reading a value as the wrong type ends the process,
  // with the library's reason in the log (the child shares this log file).
  lwv_test::ScopedLogCapture log;
  const json text = "text";
  // The empty pattern accepts any death message; the check that matters is the log line the child
  // wrote before aborting.
  EXPECT_DEATH(static_cast<void>(text.get<int>()), "");
  EXPECT_TRUE(log.Contains("JSON library error, aborting: [json.exception.type_error.302]"))
      << log.path();
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
