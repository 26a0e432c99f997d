/*
 * Tests for automation variables and the store that holds them by key. They cover how each kind of
 * value turns into script text, how setters refuse read-only targets and null or empty input with
 * their log lines, and how replacing an entry may change its kind. They also check that keys match
 * byte for byte and that copying between stores keeps every field but never overwrites. ValueOf
 * reads every value through GetValueAsString, so each assertion goes through the same path that
 * script substitution uses.
 */
#include "shell/automation/variable_store.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"

namespace lwv_test {
namespace {

using lwv_shell::automation::Variable;
using lwv_shell::automation::VariableStore;

std::string ValueOf(VariableStore* store, const char* key) {
  std::string value;
  return store->GetValueAsString(key, &value) ? value : "<none>";
}

TEST(VariableTest, FormatsEachKindAsScriptText) {
  // The last Decimal argument is the digit count after the point: 1.5 with 2 gives "1.50", and 2.0
  // with 0 gives "2". A default Variable formats as "0".
  const struct {
    Variable variable;
    const char* text;
  } cases[] = {
      {Variable::String(false, "abc"), "abc"},
      {Variable::Integer(false, -42), "-42"},
      {Variable::Integer(false, INT64_MAX), "9223372036854775807"},
      {Variable::Decimal(false, 1.5, 2), "1.50"},
      {Variable::Decimal(false, 2.0, 0), "2"},
      {Variable(), "0"},
      // Empty text: the value "does not exist" for substitution.
      {Variable::String(false, ""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "old" must be overwritten in every case, including empty text, where the call returns false
    // yet still leaves an empty string.
    std::string out = "old";
    // The call should return true exactly when the expected text is non-empty.
    EXPECT_EQ(c.variable.GetValueAsString(&out), *c.text != '\0');
    EXPECT_EQ(out, c.text);
  }
}

// Each refusal must leave the value untouched and write its own log line.
TEST(VariableTest, ReadOnlyAndNullAreRefusedWithTheirMessages) {
  ScopedLogCapture log;
  Variable fixed = Variable::String(true, "x");
  EXPECT_FALSE(fixed.SetString("y"));
  EXPECT_EQ(fixed.text(), "x");
  EXPECT_TRUE(log.Contains("Automation: Attempted to set a value that was read only"));

  Variable open = Variable::Integer(false, 3);
  EXPECT_FALSE(open.SetString(nullptr));
  EXPECT_TRUE(log.Contains("Automation: Attempted to set a variable with a null string pointer"));
  EXPECT_FALSE(open.GetValueAsString(nullptr));
  EXPECT_TRUE(log.Contains("Automation: null value pointer passed to GetValueAsString()"));

  // Setting a string on an integer variable switches its kind and clears the integer to 0.
  EXPECT_TRUE(open.SetString("text"));
  EXPECT_EQ(open.kind(), lwv_shell::automation::VARIABLE_KIND_STRING);
  EXPECT_EQ(open.integer(), 0);
}

TEST(VariableStoreTest, SettersFollowTheReadOnlyRules) {
  ScopedLogCapture log;
  VariableStore store;
  EXPECT_TRUE(store.SetString("${fixed}", "f", true));
  EXPECT_TRUE(store.SetString("${s}", "one", false));

  // Replacing keeps the key but may change the kind.
  EXPECT_TRUE(store.SetInteger("${s}", 7, false));
  EXPECT_EQ(ValueOf(&store, "${s}"), "7");
  EXPECT_TRUE(store.Find("${s}")->text().empty());
  // The arguments are key, precision, read-only, value: precision 3 turns 0.25 into "0.250". The
  // integer left over from SetInteger is cleared.
  EXPECT_TRUE(store.SetDecimal("${s}", 3, false, 0.25));
  EXPECT_EQ(ValueOf(&store, "${s}"), "0.250");
  EXPECT_EQ(store.Find("${s}")->integer(), 0);
  EXPECT_TRUE(store.SetString("${s}", "two", false));
  EXPECT_EQ(ValueOf(&store, "${s}"), "two");

  // Each call runs while the array is built, in order. None of them may change what the checks
  // below read.
  const struct {
    const char* name;
    bool result;
  } refused[] = {
      {"string over read-only", store.SetString("${fixed}", "g", false)},
      {"integer over read-only", store.SetInteger("${fixed}", 1, false)},
      {"decimal over read-only", store.SetDecimal("${fixed}", 1, false, 1.0)},
      {"read-only request on an existing key", store.SetString("${s}", "x", true)},
      {"read-only integer on an existing key", store.SetInteger("${s}", 1, true)},
      {"empty key", store.SetString("", "x", false)},
      {"null key", store.SetInteger(nullptr, 1, false)},
      {"empty text", store.SetString("${e}", "", false)},
      {"null text", store.SetString("${e}", nullptr, false)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.result);
  }
  // A read-only flag is only taken when a key is created. Asking for it on an existing key is
  // refused, so "${s}" keeps "two".
  EXPECT_EQ(ValueOf(&store, "${fixed}"), "f");
  EXPECT_EQ(ValueOf(&store, "${s}"), "two");
  // Neither empty nor null text creates the entry, so "${e}" never exists.
  EXPECT_EQ(store.Find("${e}"), nullptr);
  EXPECT_EQ(store.Find(""), nullptr);
  EXPECT_EQ(store.Find(nullptr), nullptr);
  EXPECT_TRUE(log.Contains("Automation: Attempted to set a value that was read only"));
}

// No trimming or case folding: a missing space or a changed letter's case is a different key.
TEST(VariableStoreTest, KeysAreExactByteStrings) {
  VariableStore store;
  EXPECT_TRUE(store.SetString("${a b}", "spaced", false));
  EXPECT_EQ(ValueOf(&store, "${a b}"), "spaced");
  EXPECT_EQ(ValueOf(&store, "${ab}"), "<none>");
  EXPECT_EQ(ValueOf(&store, "${A b}"), "<none>");
}

// The copy brings the read-only flag and precision along. It is refused when the key already
// exists in the target, is missing from the source, or the source is null.
TEST(VariableStoreTest, CopyVariableKeepsEveryFieldAndNeverReplaces) {
  VariableStore source;
  ASSERT_TRUE(source.SetDecimal("${d}", 2, true, 1.25));
  ASSERT_TRUE(source.SetString("${s}", "x", false));
  VariableStore target;
  ASSERT_TRUE(target.SetString("${s}", "mine", false));

  EXPECT_TRUE(target.CopyVariable(&source, "${d}"));
  const Variable* copied = target.Find("${d}");
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->read_only());
  EXPECT_EQ(copied->precision(), 2);
  // Precision 2 carried over gives "1.25" for 1.25.
  EXPECT_EQ(ValueOf(&target, "${d}"), "1.25");

  EXPECT_FALSE(target.CopyVariable(&source, "${s}"));  // already here
  EXPECT_EQ(ValueOf(&target, "${s}"), "mine");
  EXPECT_FALSE(target.CopyVariable(&source, "${missing}"));
  EXPECT_FALSE(target.CopyVariable(nullptr, "${d}"));
}

}  // namespace
}  // namespace lwv_test
