// The text rules of automation scripts shared by the parser and the
// automation manager: built-in variables, ${name} substitution, number
// variables and script lists.
//
// All functions run on the thread that parses (the caller of
// AutomationManager::AddScripts) and log with the "Automation: " prefix.

#ifndef SHELL_AUTOMATION_AUTOMATION_H_
#define SHELL_AUTOMATION_AUTOMATION_H_

#include <cstddef>
#include <string>
#include <vector>

namespace lwv_shell {
namespace automation {

class VariableStore;

// Every log line of the automation scripts begins with this.
extern const char kAutomationLogPrefix[];

// The keys of the built-in variables.
extern const char kInputFolderKey[];
extern const char kKnownGoodFolderKey[];
extern const char kOutputRootFolderKey[];
extern const char kOutputFolderKey[];
extern const char kSessionStartDateKey[];
extern const char kSessionStartTimeKey[];

// A substitution that is still finding references after this many
// replacements, or whose text has outgrown kMaxSubstitutedLength bytes,
// fails: a variable that refers to itself, directly or through others,
// would otherwise expand without end.
constexpr int kMaxSubstitutionPasses = 100;
constexpr size_t kMaxSubstitutedLength = 65536;

// Stores each non-empty value as a read-only string under its built-in
// key; nothing for a null store.
void AddBuiltInVariables(VariableStore* store, const char* input, const char* known_good,
                         const char* output_root, const char* output_folder,
                         const char* session_date, const char* session_time);

// Replaces every ${name} reference in *text by its variable's value,
// first reference first, repeating from the start of the text so values
// may hold references themselves. False (and logged) for an unterminated
// reference, an unknown or empty variable, or a substitution that does not
// come to an end within the limits above; true at once for an empty text,
// false for a null one.
bool SubstituteVariables(VariableStore* store, std::string* text);

// Stores a number written in a script: a decimal with the number of digits
// after its '.', or an integer when there are none. False for a null or
// empty key or text, and (logged) for a text that is not a number or an
// integer outside 64 bits.
bool SetNumberVariable(const char* key, const char* text, VariableStore* store);

enum ScriptListResult {
  SCRIPT_LIST_OK = 0,
  // A "/*" without a "*/" after it.
  SCRIPT_LIST_UNTERMINATED_COMMENT = 1,
  // No script name left after removing comments and blank lines.
  SCRIPT_LIST_NO_SCRIPTS = 2,
};

// Removes the block comments of `text` in one pass, with the result of
// cutting out its first comment again and again until none is left: a
// "/*" or "*/" that a cut forms from the text on either side counts, and
// "/*/" is a whole comment. The close of a comment is the first "*/" after
// its "/*"; with `close_searched_from_start` it is the text's first "*/"
// wherever it lies, so one before the "/*" leaves that comment open. True
// when a comment is left open: the text then ends where it opened.
bool RemoveBlockComments(std::string* text, bool close_searched_from_start);

// The script paths of a script list's text (the file's content up to its
// first NUL): block comments removed across lines, then per line the "//"
// comment, '\r' and surrounding blanks; every remaining line is a script
// name, joined to script_folder with '/' (kept alone when the folder is
// empty). *paths is cleared first. Logs nothing.
ScriptListResult ParseScriptList(const std::string& text, const std::string& script_folder,
                                 std::vector<std::string>* paths);

// True for a path whose extension (the text after its last '.') is "list"
// in any letter case.
bool IsScriptListPath(const char* path);

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_AUTOMATION_H_
