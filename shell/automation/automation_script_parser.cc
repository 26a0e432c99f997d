// The script file: its lines and comments, the statements the parser runs
// itself (SetNumber, SetString, Run), and the command table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/automation/automation.h"
#include "shell/automation/automation_manager_base.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/keyboard_commands.h"
#include "shell/automation/misc_commands.h"
#include "shell/automation/mouse_commands.h"
#include "shell/automation/variable_store.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_utils.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace automation {
namespace {

const char kReadFailureDetail[] = "Unable to read script file.";

template <class Command>
ScriptCommandBase* MakeCommand() {
  return new Command();
}

// The commands by the name a script line gives, compared exactly.
// "SelectTool" is a left click on a control; the parser adds the button.
const struct {
  const char* name;
  ScriptCommandBase* (*make)();
} kCommandTable[] = {
    {"MouseDown", &MakeCommand<MouseDown>},
    {"MouseUp", &MakeCommand<MouseUp>},
    {"MouseMove", &MakeCommand<MouseMove>},
    {"MouseMoveToControl", &MakeCommand<MouseMoveToControl>},
    {"MouseClick", &MakeCommand<MouseClick>},
    {"MouseDoubleClick", &MakeCommand<MouseDoubleClick>},
    {"MouseDrag", &MakeCommand<MouseDrag>},
    {"MouseClickControl", &MakeCommand<MouseClickControl>},
    {"MouseDoubleClickControl", &MakeCommand<MouseDoubleClickControl>},
    {"MouseTripleClickControl", &MakeCommand<MouseTripleClickControl>},
    {"MouseDownOnControl", &MakeCommand<MouseDownOnControl>},
    {"MouseWheel", &MakeCommand<MouseWheel>},
    {"MouseUpOnControl", &MakeCommand<MouseUpOnControl>},
    {"KeyDown", &MakeCommand<KeyDown>},
    {"KeyUp", &MakeCommand<KeyUp>},
    {"KeyPress", &MakeCommand<KeyPress>},
    {"EnterText", &MakeCommand<EnterText>},
    {"SelectTool", &MakeCommand<MouseClickControl>},
    {"Sleep", &MakeCommand<Sleep>},
    {"SelectMenuItem", &MakeCommand<SelectMenuItem>},
    {"CompareFiles", &MakeCommand<CompareFiles>},
    {"CreateDirectory", &MakeCommand<CreateDirectory>},
    {"SetNextDialogPath", &MakeCommand<SetNextDialogPath>},
    {"CancelNextDialog", &MakeCommand<CancelNextDialog>},
    {"SaveScreenshot", &MakeCommand<SaveScreenshot>},
};

std::unique_ptr<ScriptCommandBase> CreateCommand(const std::string& name) {
  for (const auto& entry : kCommandTable) {
    if (name == entry.name) return std::unique_ptr<ScriptCommandBase>(entry.make());
  }
  return nullptr;
}

void TrimBlanks(std::string* text) { core::TrimString(text, true, true, " "); }

// A value of more than one character in double quotes loses them.
void StripEnclosingQuotes(std::string* value) {
  if (value->size() > 1 && value->front() == '"' && value->back() == '"') {
    *value = value->substr(1, value->size() - 2);
  }
}

std::string VariableKey(const std::string& name) { return "${" + name + "}"; }

// Removes block comments across the lines. Both markers are searched from
// the line's start, so a "*/" before the "/*" does not close it, and
// "/*/" is a whole comment. Lines keep their places: a line inside a
// comment becomes empty.
void RemoveBlockCommentsAcrossLines(std::vector<std::string>* lines) {
  bool in_comment = false;
  for (std::string& line : *lines) {
    if (in_comment) {
      const size_t close = line.find("*/");
      if (close == std::string::npos) {
        line.clear();
        continue;
      }
      line.erase(0, close + 2);
    }
    in_comment = RemoveBlockComments(&line, true);
  }
}

// The line without its "//" comment and surrounding blanks. A "//" between
// the first '(' and the last ')' belongs to the arguments (an address, a
// path); one after the last ')' is still a comment.
std::string StripLineComment(const std::string& line) {
  size_t comment = line.find("//");
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (comment != std::string::npos && open != std::string::npos && close != std::string::npos &&
      comment > open && comment < close) {
    comment = line.find("//", close);
  }
  std::string stripped = line.substr(0, comment);
  TrimBlanks(&stripped);
  return stripped;
}

// A subscript name may not climb out of the script folder.
bool HasParentComponent(const std::string& name) {
  std::vector<std::string> components;
  core::SplitString(name.c_str(), '/', &components);
  for (const std::string& component : components) {
    if (component == "..") return true;
  }
  return false;
}

// The path with links and dot components resolved, for telling whether two
// names reach the same file; the lexical form when it cannot be resolved.
std::string CanonicalScriptPath(const std::string& path) {
  std::string canonical;
  if (file_io::CanonicalizeForComparison(path, &canonical)) return canonical;
  core::NormalizePath(&canonical, path.c_str(), path.size());
  return canonical;
}

// Whether a script holding `count` commands may take one more; logs why
// not for the script being parsed at `path`.
bool HasRoomForCommand(size_t count, const char* path) {
  if (count < AutomationScript::kMaxScriptCommands) return true;
  LOG(ERROR) << kAutomationLogPrefix << "Script " << path << " would hold more than "
             << AutomationScript::kMaxScriptCommands << " commands, its subscripts' included";
  return false;
}

// Whether a script holding `count` actions may take `more`; logs why not
// for the script being parsed at `path`.
bool HasRoomForActions(size_t count, size_t more, const char* path) {
  if (more <= AutomationScript::kMaxScriptActions - count) return true;
  LOG(ERROR) << kAutomationLogPrefix << "Script " << path << " would hold more than "
             << AutomationScript::kMaxScriptActions << " actions, its subscripts' included";
  return false;
}

// The actions a command builds grow with its argument text and are counted
// only once built: written out, the text has the bound a substituted one
// has. Logs a text beyond it.
bool IsWithinArgumentBound(const std::string& arguments) {
  if (arguments.size() <= kMaxSubstitutedLength) return true;
  LOG(ERROR) << kAutomationLogPrefix << "Script command arguments are longer than "
             << kMaxSubstitutedLength << " bytes";
  return false;
}

}  // namespace

bool AutomationScript::Parse(const char* path, VariableStore* variables) {
  const std::string script = path ? path : "";
  if (script_path_.empty()) script_path_ = script;
  if (parse_stack_.empty()) {
    subscript_runs_ = 0;
    parsed_bytes_ = 0;
  }
  parse_stack_.push_back(script);
  LOG(INFO) << kAutomationLogPrefix << "Parsing script " << script;
  SetState(AUTOMATION_SCRIPT_PARSING, nullptr);

  std::vector<std::string> lines;
  if (!ReadScriptLines(script.c_str(), &lines)) {
    parse_stack_.pop_back();
    SetState(AUTOMATION_SCRIPT_PARSE_FAILED, kReadFailureDetail);
    return false;
  }
  RemoveBlockCommentsAcrossLines(&lines);

  std::unique_ptr<VariableStore> own_store;
  if (!variables) {
    own_store.reset(CreateDefaultVariables());
    variables = own_store.get();
  }
  size_t failed_line = 0;
  for (size_t i = 0; i < lines.size() && failed_line == 0; ++i) {
    if (!ParseLine(lines[i], static_cast<int>(i + 1), script.c_str(), variables)) {
      failed_line = i + 1;
    }
  }
  parse_stack_.pop_back();

  if (failed_line == 0) {
    SetState(AUTOMATION_SCRIPT_READY, nullptr);
    LOG(INFO) << kAutomationLogPrefix << "Script file parsed and ready to play.";
    return true;
  }
  ReportParseError(static_cast<int>(failed_line), lines[failed_line - 1].c_str(), script.c_str());
  return false;
}

bool AutomationScript::ReadScriptLines(const char* path, std::vector<std::string>* lines) {
  CefRefPtr<file_io::FileIOManagerBase> files = client_ ? client_->GetFileIOManager() : nullptr;
  if (!files) return false;
  uint64_t size = 0;
  bool too_large =
      files->GetFileSize(path, &size) && size > static_cast<uint64_t>(kMaxScriptFileBytes);
  char* data = nullptr;
  int length = 0;
  const bool read = !too_large && files->FileExists(path) &&
                    files->ReadFile(path, &data, &length) && data && length > 0;
  std::unique_ptr<char[]> owned(data);
  // Checked again for a file that grew after its size was taken.
  too_large = too_large || length > kMaxScriptFileBytes;
  if (too_large) {
    LOG(ERROR) << kAutomationLogPrefix << "Script file " << path << " is larger than "
               << kMaxScriptFileBytes << " bytes";
    return false;
  }
  if (!read) {
    LOG(ERROR) << kAutomationLogPrefix << "Unable to read script file: " << path;
    return false;
  }
  // parsed_bytes_ never passes the bound, so the room left is not negative.
  if (length > kMaxParsedBytes - parsed_bytes_) {
    LOG(ERROR) << kAutomationLogPrefix << "Reading script file " << path
               << " would read more than " << kMaxParsedBytes
               << " bytes of scripts, its subscripts' included";
    return false;
  }
  parsed_bytes_ += length;
  std::string text;
  core::AssignString(owned.get(), &text);
  if (text.empty()) {
    LOG(WARNING) << kAutomationLogPrefix << "Script file " << path << " is empty";
    return false;
  }
  core::SplitString(text.c_str(), '\n', lines);
  for (std::string& line : *lines) {
    core::RemoveChar(&line, '\r');
    core::RemoveChar(&line, '\t');
  }
  return true;
}

bool AutomationScript::ParseLine(const std::string& line, int line_number, const char* path,
                                 VariableStore* variables) {
  const std::string statement = StripLineComment(line);
  if (statement.empty()) return true;

  const size_t open = statement.find('(');
  const size_t close = statement.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    LOG(INFO) << kAutomationLogPrefix
              << "Script command does not contain parenthesis around its arguments.";
    return false;
  }
  // A blank before '(' stays in the name, which then matches nothing.
  const std::string name = statement.substr(0, open);
  if (name.empty()) return false;
  std::string arguments = statement.substr(open + 1, close - open - 1);

  if (!arguments.empty()) {
    if (name == "SetNumber" || name == "SetString") {
      return ParseVariableStatement(name == "SetNumber", arguments, variables);
    }
    if (name == "Run") return ParseRunStatement(arguments, path, variables);
  }

  std::unique_ptr<ScriptCommandBase> command = CreateCommand(name);
  if (!command) {
    LOG(INFO) << kAutomationLogPrefix << "Unknown command - " << name;
    return false;
  }
  if (name == "SelectTool") arguments = "LEFT, " + arguments;
  if (!SubstituteVariables(variables, &arguments) || !IsWithinArgumentBound(arguments) ||
      !command->ParseArguments(arguments.c_str())) {
    LOG(INFO) << kAutomationLogPrefix << "Failed to parse command parameters";
    return false;
  }
  if (!HasRoomForCommand(commands_.size(), path) ||
      !HasRoomForActions(action_count_, command->actions().size(), path)) {
    return false;
  }
  action_count_ += command->actions().size();
  command->SetLineText(line);
  command->SetScriptPath(path);
  command->SetLineNumber(line_number);
  commands_.push_back(std::move(command));
  return true;
}

bool AutomationScript::ParseVariableStatement(bool is_number, const std::string& arguments,
                                              VariableStore* variables) {
  std::vector<std::string> pieces;
  core::SplitStringOutsideQuotes(arguments.c_str(), ',', &pieces);
  if (pieces.size() != 2) return false;
  std::string name = pieces[0];
  std::string value = pieces[1];
  TrimBlanks(&name);
  TrimBlanks(&value);
  StripEnclosingQuotes(&value);
  if (name.empty() || value.empty()) return false;
  // The value is stored as written: references in it are expanded where
  // the variable is used.
  const std::string key = VariableKey(name);
  if (is_number) return SetNumberVariable(key.c_str(), value.c_str(), variables);
  return variables->SetString(key.c_str(), value.c_str(), false);
}

namespace {

// One binding of a Run statement: a caller's variable by name, or
// name=value.
bool BindSubscriptVariable(const std::string& binding, VariableStore* caller,
                           VariableStore* subscript) {
  if (binding.empty()) return false;
  std::vector<std::string> parts;
  core::SplitString(binding.c_str(), '=', &parts);
  if (parts.size() == 1) {
    std::string name = parts[0];
    TrimBlanks(&name);
    return !name.empty() && subscript->CopyVariable(caller, VariableKey(name).c_str());
  }
  if (parts.size() != 2) return false;
  std::string name = parts[0];
  std::string value = parts[1];
  TrimBlanks(&name);
  TrimBlanks(&value);
  if (name.empty() || value.empty()) return false;
  const std::string key = VariableKey(name);
  const bool quoted = value.size() > 1 && value.front() == '"' && value.back() == '"';
  if (quoted || value == "\"") {
    StripEnclosingQuotes(&value);
    return subscript->SetString(key.c_str(), value.c_str(), false);
  }
  return SetNumberVariable(key.c_str(), value.c_str(), subscript);
}

}  // namespace

bool AutomationScript::ParseRunStatement(const std::string& arguments, const char* path,
                                         VariableStore* variables) {
  std::vector<std::string> pieces;
  core::SplitStringOutsideQuotes(arguments.c_str(), ',', &pieces);
  // Built-ins come first, so a binding cannot replace one.
  std::unique_ptr<VariableStore> subscript_store(CreateDefaultVariables());
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (!BindSubscriptVariable(pieces[i], variables, subscript_store.get())) return false;
  }
  std::string name = pieces.empty() ? std::string() : pieces[0];
  if (!SubstituteVariables(variables, &name)) return false;
  core::TrimString(&name, true, true, "\"");
  return RunSubscript(name.c_str(), path, subscript_store.get());
}

bool AutomationScript::RunSubscript(const char* name, const char* current_path,
                                    VariableStore* variables) {
  if (core::IsNullOrEmpty(name) || core::IsNullOrEmpty(current_path)) return false;
  const std::string folder = manager_ ? manager_->GetSettings().script_folder : std::string();
  const std::string full = folder.empty() ? std::string(name) : folder + "/" + name;
  if (HasParentComponent(name)) {
    LOG(ERROR) << kAutomationLogPrefix << "Script " << full << " is outside the script folder";
    return false;
  }
  // Different spellings of one file (a doubled slash, "./", a link) are
  // the same script.
  const std::string canonical = CanonicalScriptPath(full);
  bool recursive = canonical == CanonicalScriptPath(current_path);
  for (const std::string& parsing : parse_stack_) {
    recursive = recursive || canonical == CanonicalScriptPath(parsing);
  }
  if (recursive) {
    LOG(ERROR) << kAutomationLogPrefix << "Script " << full << " is executed recursively";
    return false;
  }
  if (parse_stack_.size() >= static_cast<size_t>(kMaxSubscriptDepth)) {
    LOG(ERROR) << kAutomationLogPrefix << "Script " << full << " is nested more than "
               << kMaxSubscriptDepth << " scripts deep";
    return false;
  }
  if (subscript_runs_ >= kMaxSubscriptRuns) {
    LOG(ERROR) << kAutomationLogPrefix << "Running script " << full << " would make more than "
               << kMaxSubscriptRuns << " subscript runs";
    return false;
  }
  if (!HasRoomForCommand(commands_.size(), current_path)) return false;
  ++subscript_runs_;
  if (!Parse(full.c_str(), variables)) {
    LOG(ERROR) << kAutomationLogPrefix << "Failed to parse subscript: " << full;
    return false;
  }
  return true;
}

VariableStore* AutomationScript::CreateDefaultVariables() {
  std::unique_ptr<VariableStore> store(new VariableStore());
  if (manager_) {
    const AutomationSettings settings = manager_->GetSettings();
    AddBuiltInVariables(store.get(), settings.input_folder.c_str(),
                        settings.known_good_folder.c_str(), settings.output_root_folder.c_str(),
                        settings.output_folder.c_str(), manager_->GetSessionDate().c_str(),
                        manager_->GetSessionTime().c_str());
  }
  return store.release();
}

void AutomationScript::ReportParseError(int line_number, const char* line_text, const char* path) {
  const std::string text = line_text ? line_text : "";
  if (!parse_error_reported_) {
    SetState(AUTOMATION_SCRIPT_PARSE_FAILED,
             DescribeLine(line_number, text, path ? path : "").c_str());
    parse_error_reported_ = true;
  }
  LOG(ERROR) << kAutomationLogPrefix << "Script failed to parse at line " << line_number << " - \""
             << text << "\"";
}

}  // namespace automation
}  // namespace lwv_shell
