// JSON a page wrote, parsed within a budget of values: text within it
// parses as it would without one (keys are free, depth and string length
// are not values), one value more and it is discarded whole.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "runtime/chromium/devtools_json.h"

namespace {

using cef_runtime::Json;
using cef_runtime::ParseJson;

TEST(DevToolsJsonTest, APageTextParsesOnlyWithinItsBudgetOfValues) {
  constexpr size_t kDeep = 100000;
  const std::string deep = std::string(kDeep, '[') + std::string(kDeep, ']');
  const std::string long_string = "\"" + std::string(size_t{16} << 20, 'x') + "\"";
  struct Case {
    const char* name;
    std::string text;
    size_t budget;
    bool parses;
  } const cases[] = {
      {"at the budget", "[1,2,3]", 4, true},
      {"one over", "[1,2,3,4]", 4, false},
      {"keys are free", R"({"a":[null,true],"b":"c"})", 5, true},
      {"empty containers count", R"({"a":{},"b":[]})", 2, false},
      {"deep nesting at the budget", deep, kDeep, true},
      {"deep nesting one over", deep, kDeep - 1, false},
      {"a long string is one value", long_string, 1, true},
      {"not JSON", "[1,2", 100, false},
      {"trailing text", "[1] [2]", 100, false},
      {"empty", "", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json parsed = ParseJson(c.text, c.budget);
    EXPECT_EQ(c.parses, !parsed.is_discarded());
    // (The library compares trees recursively: not one this deep.)
    if (c.parses && c.text != deep) EXPECT_EQ(ParseJson(c.text), parsed);
  }
}

}  // namespace
