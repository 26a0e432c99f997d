/*
 * Implements the automation text helpers: built-in keys written into a VariableStore, repeated
 * ${name} substitution bounded by a pass count and a length, script numbers stored as decimal or
 * integer variables, block comments cut in one linear pass, and script lists split into paths.
 * SubstituteVariables and SetNumberVariable only read and write the store they are given.
 * ParseScriptList runs RemoveBlockComments before it cuts "//" comments per line. No state is kept
 * between calls.
 */
#include "shell/automation/automation.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "shell/automation/variable_store.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace automation {

const char kAutomationLogPrefix[] = "Automation: ";

const char kInputFolderKey[] = "${input_folder}";
const char kKnownGoodFolderKey[] = "${known_good_folder}";
const char kOutputRootFolderKey[] = "${output_root_folder}";
const char kOutputFolderKey[] = "${output_folder}";
const char kSessionStartDateKey[] = "${session_start_date}";
const char kSessionStartTimeKey[] = "${session_start_time}";

void AddBuiltInVariables(VariableStore* store, const char* input, const char* known_good,
                         const char* output_root, const char* output_folder,
                         const char* session_date, const char* session_time) {
  // Each key is paired with its argument; a value IsNonEmpty rejects leaves that key unset.
  if (!store) return;
  const struct {
    const char* key;
    const char* value;
  } built_ins[] = {
      {kInputFolderKey, input},
      {kKnownGoodFolderKey, known_good},
      {kOutputRootFolderKey, output_root},
      {kOutputFolderKey, output_folder},
      {kSessionStartDateKey, session_date},
      {kSessionStartTimeKey, session_time},
  };
  for (const auto& built_in : built_ins) {
    if (core::IsNonEmpty(built_in.value)) store->SetString(built_in.key, built_in.value, true);
  }
}

bool SubstituteVariables(VariableStore* store, std::string* text) {
  if (!text) return false;
  // Each pass resolves only the first reference, replaces every copy of that token, then searches
  // again from the start, so references inside substituted values are expanded too.
  for (int pass = 0;; ++pass) {
    const size_t open = text->find("${");
    if (open == std::string::npos) return true;
    // The token runs to the first '}' after "${", so "${a ${b}" looks up the whole "${a ${b}" and
    // fails as unknown.
    const size_t close = text->find('}', open);
    if (close == std::string::npos) {
      LOG(ERROR) << kAutomationLogPrefix << "Unterminated script variable";
      return false;
    }
    const std::string token = text->substr(open, close - open + 1);
    std::string value;
    if (!store || !store->GetValueAsString(token.c_str(), &value)) {
      LOG(ERROR) << kAutomationLogPrefix << "No variable exists with name " << token;
      return false;
    }
    // Checked after the lookup, so an unknown name is reported first; a self-reference "${a}" =
    // "${a}" is replaced 100 times and fails on pass 100.
    if (pass >= kMaxSubstitutionPasses) {
      LOG(ERROR) << kAutomationLogPrefix << "Script variable " << token << " still expands after "
                 << kMaxSubstitutionPasses << " substitutions; a variable may refer to itself";
      return false;
    }
    if (!core::ReplaceAllWithin(text, token.c_str(), value.c_str(), kMaxSubstitutedLength)) {
      LOG(ERROR) << kAutomationLogPrefix << "Script variable " << token << " expands beyond "
                 << kMaxSubstitutedLength << " bytes; a variable may refer to itself";
      return false;
    }
  }
}

bool SetNumberVariable(const char* key, const char* text, VariableStore* store) {
  if (core::IsNullOrEmpty(key) || core::IsNullOrEmpty(text) || !store) return false;
  if (core::IsNumber(text)) {
    int decimals = 0;
    const double value = core::ParseDecimal(text, &decimals);
    if (decimals > 0) return store->SetDecimal(key, decimals, false, value);
    // An integer that does not fit 64 bits would be silently clamped.
    errno = 0;
    // strtoll clamps an overflow to LLONG_MAX and only sets errno, so errno is cleared first and
    // ERANGE sends the text to the error log.
    const long long integer = strtoll(text, nullptr, 10);
    if (errno != ERANGE) return store->SetInteger(key, integer, false);
  }
  LOG(ERROR) << kAutomationLogPrefix << "Invalid number in automation variable. " << text;
  return false;
}

bool RemoveBlockComments(std::string* text, bool close_searched_from_start) {
  // The text cut so far is `kept` followed by in[rest...]. Cutting each
  // comment in place would move the rest of the text once per comment,
  // which grows with the square of the size of a text full of comments.
  // `kept` never holds a whole "/*" (nor, with close_searched_from_start, a
  // "*/"): only its last character may form one with in[rest].
  const std::string& in = *text;
  std::string kept;
  size_t rest = 0;
  const auto at_seam = [&](char first, char second) {
    return !kept.empty() && kept.back() == first && rest < in.size() && in[rest] == second;
  };
  for (;;) {
    // The comment's '*' is in[rest] when its '/' is kept's last character.
    const bool open_at_seam = at_seam('/', '*');
    // A '/' kept before this seam already belongs to the comment, so the open sits at in[rest] and
    // pop_back removes that '/'.
    const size_t open = open_at_seam ? rest : in.find("/*", rest);
    if (open == std::string::npos) break;
    // A "*/" before the open, at the seam or after it, leaves it open.
    size_t close = in.find("*/", close_searched_from_start ? rest : open);
    if (close < open || (close_searched_from_start && at_seam('*', '/'))) {
      close = std::string::npos;
    }
    if (open_at_seam) {
      kept.pop_back();
    } else {
      kept.append(in, rest, open - rest);
    }
    if (close == std::string::npos) {
      text->swap(kept);
      return true;
    }
    rest = close + 2;
  }
  // Nothing was cut, so the text is left as it was without a copy.
  if (rest == 0) return false;
  kept.append(in, rest, std::string::npos);
  text->swap(kept);
  return false;
}

ScriptListResult ParseScriptList(const std::string& text, const std::string& script_folder,
                                 std::vector<std::string>* paths) {
  // Cleared even when the list fails on an open comment.
  paths->clear();
  std::string content = text;
  if (RemoveBlockComments(&content, false)) return SCRIPT_LIST_UNTERMINATED_COMMENT;
  std::vector<std::string> lines;
  core::SplitString(content.c_str(), '\n', &lines);
  for (std::string& line : lines) {
    // Block comments are already gone, so a "//" inside one cannot cut a line.
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.erase(comment);
    core::RemoveChar(&line, '\r');
    core::TrimString(&line, true, true, " ");
    if (line.empty()) continue;
    paths->push_back(script_folder.empty() ? line : script_folder + "/" + line);
  }
  return paths->empty() ? SCRIPT_LIST_NO_SCRIPTS : SCRIPT_LIST_OK;
}

bool IsScriptListPath(const char* path) {
  const char* extension = core::GetFileExtension(path);
  // A path without an extension yields null and is not a list.
  return extension && strcasecmp(extension, "list") == 0;
}

}  // namespace automation
}  // namespace lwv_shell
