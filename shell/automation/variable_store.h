// The variables of an automation script while it is parsed.
//
// A variable is found by its key: its name inside "${" and "}", exactly as
// a script writes it where the value is used ("${input_folder}"); blanks
// inside the braces belong to the key. Keys compare as byte strings. A
// store exists only while one script file (and the subscripts it runs) is
// parsed, on the parsing thread alone, so it takes no lock.

#ifndef SHELL_AUTOMATION_VARIABLE_STORE_H_
#define SHELL_AUTOMATION_VARIABLE_STORE_H_

#include <cstdint>
#include <map>
#include <string>

namespace lwv_shell {
namespace automation {

enum VariableKind {
  VARIABLE_KIND_STRING = 0,
  VARIABLE_KIND_DECIMAL = 1,
  VARIABLE_KIND_INTEGER = 2,
};

class Variable {
 public:
  // A decimal 0 with precision 0, not read-only.
  Variable() = default;

  // The fields of the other kinds are zero (or empty).
  static Variable String(bool read_only, const std::string& text);
  static Variable Decimal(bool read_only, double value, int precision);
  static Variable Integer(bool read_only, int64_t value);

  // Makes the variable a string. False (and logged) for a null text or a
  // read-only variable.
  bool SetString(const char* text);

  // The value as script text: the string itself, "%lld" for an integer,
  // "%.*f" with the precision for a decimal. True when *out is not empty;
  // false (and logged) for a null out.
  bool GetValueAsString(std::string* out) const;

  bool read_only() const { return read_only_; }
  VariableKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  double decimal() const { return decimal_; }
  int precision() const { return precision_; }
  int64_t integer() const { return integer_; }

 private:
  friend class VariableStore;

  bool read_only_ = false;
  VariableKind kind_ = VARIABLE_KIND_DECIMAL;
  std::string text_;
  double decimal_ = 0;
  int precision_ = 0;
  int64_t integer_ = 0;
};

class VariableStore {
 public:
  VariableStore() = default;
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

  // Null for a null, empty or unknown key. The pointer stays valid until
  // the store is destroyed (entries are never removed).
  Variable* Find(const char* key);

  // A new string variable, or an existing one made a string. False for a
  // null or empty key or text, for read_only on an existing key, and for
  // an existing read-only variable.
  bool SetString(const char* key, const char* text, bool read_only);

  // A new number, or an existing variable turned into one (its text is
  // emptied). False for a null or empty key, for read_only on an existing
  // key, and (logged) for an existing read-only variable.
  bool SetDecimal(const char* key, int precision, bool read_only, double value);
  bool SetInteger(const char* key, int64_t value, bool read_only);

  // Variable::GetValueAsString of the key's variable; false for a null out
  // or an unknown key.
  bool GetValueAsString(const char* key, std::string* out);

  // Copies the variable, read-only flag included, from `source`. True only
  // when the key exists there and not yet here.
  bool CopyVariable(VariableStore* source, const char* key);

  size_t size() const { return variables_.size(); }

 private:
  // SetDecimal and SetInteger: `value` (its read-only flag aside) becomes
  // the key's variable.
  bool SetNumber(const char* key, bool read_only, Variable value);

  std::map<std::string, Variable> variables_;
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_VARIABLE_STORE_H_
