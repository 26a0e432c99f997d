/*
 * Implements script variables and the store that holds them by key. The Variable factories build a
 * value of one kind from a default Variable. SetString turns a variable into a string, and
 * GetValueAsString renders any kind as script text. VariableStore keeps one Variable per key in a
 * std::map. Its string setter and its two number setters share the same read-only rules: a new key
 * takes the requested flag; an existing key can be rewritten only when it is writable and the
 * caller does not ask for read-only.
 */
#include "shell/automation/variable_store.h"

#include <cinttypes>

#include "shell/automation/automation.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace automation {
namespace {

// Room for any int64 or any %.*f of the precisions scripts write.
constexpr int kValueBufferSize = 40;

// Shared by Variable::SetString and VariableStore::SetNumber, so both refusals log the same line.
void LogReadOnly() {
  LOG(ERROR) << kAutomationLogPrefix << "Attempted to set a value that was read only";
}

}  // namespace

Variable Variable::String(bool read_only, const std::string& text) {
  Variable variable;
  variable.read_only_ = read_only;
  variable.kind_ = VARIABLE_KIND_STRING;
  variable.text_ = text;
  return variable;
}

Variable Variable::Decimal(bool read_only, double value, int precision) {
  Variable variable;
  variable.read_only_ = read_only;
  variable.kind_ = VARIABLE_KIND_DECIMAL;
  variable.decimal_ = value;
  variable.precision_ = precision;
  return variable;
}

Variable Variable::Integer(bool read_only, int64_t value) {
  Variable variable;
  variable.read_only_ = read_only;
  variable.kind_ = VARIABLE_KIND_INTEGER;
  variable.integer_ = value;
  return variable;
}

bool Variable::SetString(const char* text) {
  if (!text) {
    LOG(ERROR) << kAutomationLogPrefix << "Attempted to set a variable with a null string "
               << "pointer";
    return false;
  }
  // The check must come first: the assignment below rebuilds the whole variable with read_only
  // false, and it also zeroes the number fields.
  if (read_only_) {
    LogReadOnly();
    return false;
  }
  *this = String(false, text);
  return true;
}

bool Variable::GetValueAsString(std::string* out) const {
  if (!out) {
    LOG(ERROR) << kAutomationLogPrefix << "null value pointer passed to GetValueAsString()";
    return false;
  }
  // 40 bytes hold the longest int64, "-9223372036854775808" (20 characters plus the terminator),
  // or a decimal such as 1e30 at precision 2 (34 characters).
  char buffer[kValueBufferSize] = {0};
  switch (kind_) {
    case VARIABLE_KIND_STRING:
      *out = text_;
      break;
    case VARIABLE_KIND_INTEGER:
      core::SafeSnprintf(buffer, sizeof(buffer), "%" PRId64, integer_);
      *out = buffer;
      break;
    case VARIABLE_KIND_DECIMAL:
      // A value too wide for the buffer gives an empty text, which the
      // substitution reports as a missing variable rather than cut digits.
      if (!core::SafeSnprintf(buffer, sizeof(buffer), "%.*f", precision_, decimal_)) {
        buffer[0] = '\0';
      }
      *out = buffer;
      break;
  }
  // A string variable holding "" also reports false, the same as a failed format.
  return !out->empty();
}

Variable* VariableStore::Find(const char* key) {
  // The guard keeps a null key from reaching the std::string built for the map lookup.
  if (core::IsNullOrEmpty(key)) return nullptr;
  auto found = variables_.find(key);
  return found == variables_.end() ? nullptr : &found->second;
}

bool VariableStore::SetString(const char* key, const char* text, bool read_only) {
  // Empty text is refused here, so this setter never stores an empty string.
  if (core::IsNullOrEmpty(key) || core::IsNullOrEmpty(text)) return false;
  if (Variable* existing = Find(key)) {
    // An existing variable cannot be made read-only afterwards; this refusal is not logged, unlike
    // the one in existing->SetString.
    if (read_only) return false;
    return existing->SetString(text);
  }
  variables_.emplace(key, Variable::String(read_only, text));
  return true;
}

bool VariableStore::SetDecimal(const char* key, int precision, bool read_only, double value) {
  // The value is built writable; SetNumber applies the requested flag only when it creates the
  // entry.
  return SetNumber(key, read_only, Variable::Decimal(false, value, precision));
}

bool VariableStore::SetInteger(const char* key, int64_t value, bool read_only) {
  return SetNumber(key, read_only, Variable::Integer(false, value));
}

bool VariableStore::SetNumber(const char* key, bool read_only, Variable value) {
  if (core::IsNullOrEmpty(key)) return false;
  Variable* existing = Find(key);
  if (!existing) {
    value.read_only_ = read_only;
    variables_.emplace(key, value);
    return true;
  }
  // For an existing writable variable, the assignment below copies a writable value, so the
  // variable stays writable and its text is emptied.
  if (read_only) return false;
  if (existing->read_only_) {
    LogReadOnly();
    return false;
  }
  *existing = value;
  return true;
}

bool VariableStore::GetValueAsString(const char* key, std::string* out) {
  if (!out) return false;
  Variable* variable = Find(key);
  return variable && variable->GetValueAsString(out);
}

bool VariableStore::CopyVariable(VariableStore* source, const char* key) {
  if (!source) return false;
  Variable* variable = source->Find(key);
  // An existing key here is never overwritten, even when it holds the same value.
  if (!variable || Find(key)) return false;
  variables_.emplace(key, *variable);
  return true;
}

}  // namespace automation
}  // namespace lwv_shell
