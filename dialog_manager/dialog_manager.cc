#include "dialog_manager/dialog_manager.h"

#include <signal.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "dialog_manager/program_output.h"
#include "dialog_manager/window_parenting.h"

namespace dialog_manager {

namespace {

constexpr char kProgram[] = "zenity";

// zenity's exit status when the user cancels or closes the dialog.
constexpr int kCancelled = 1;

// At most this much of an answer that cannot be used is shown in the
// reason: enough to recognise it, not a whole listing of names.
constexpr size_t kMaxAnswerShown = 200;

std::atomic<long> g_window_handle{0};

// Why the last dialog of this thread failed; see LastDialogFailure.
thread_local std::string g_last_failure;

void ReportFailure(std::string reason) {
  std::fprintf(stderr, "dialog_manager: %s\n", reason.c_str());
  g_last_failure = std::move(reason);
}

// An answer as a reason may show it: quoted, bytes that are not printable
// ASCII as "\xNN" (a name from disk may hold escape sequences, and the
// names in question are not valid UTF-8 anyway), cut at kMaxAnswerShown.
std::string Shown(const std::string& answer) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (size_t i = 0; i < answer.size() && i < kMaxAnswerShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(answer[i]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  shown += answer.size() > kMaxAnswerShown ? "\"..." : "\"";
  return shown;
}

// A chosen name is an absolute path. zenity prints "(null)" for a name it
// cannot turn into UTF-8, and exits as if the user had chosen it; that, or
// anything else that is no absolute path, names a file the user never
// chose and must not be taken for the choice.
bool IsReportableName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  ReportFailure("the chosen name cannot be reported: " + std::string(kProgram) + " answered " +
                Shown(name) + ", not an absolute path (a name that is not valid UTF-8?)");
  return false;
}

std::mutex g_observer_mutex;
std::function<void()>* g_observer = nullptr;  // guarded by g_observer_mutex

std::function<void()> CurrentObserver() {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  return g_observer ? *g_observer : nullptr;
}

std::string Text(const char* text) { return text ? text : ""; }

// The start of every dialog's arguments: the program, the dialog's kind,
// its title and its parent.
std::vector<std::string> DialogArguments(const std::vector<std::string>& kind, const char* title,
                                         long window) {
  std::vector<std::string> args = {kProgram};
  args.insert(args.end(), kind.begin(), kind.end());
  if (title && *title) args.push_back(std::string("--title=") + title);
  if (window != 0) {
    args.push_back("--attach=" + std::to_string(static_cast<unsigned long>(window)));
    args.push_back("--modal");
  }
  return args;
}

// A pattern as zenity's file chooser should see it. zenity splits the
// patterns of a filter at blanks, so a blank inside one becomes '?'. The
// chooser compares letter case exactly, where users expect "*.png" to show
// "PHOTO.PNG" too, so letters become both-case brackets (unless the pattern
// brings brackets or escapes of its own). "*.*" means every file, as on
// other desktops, not only names with a dot.
std::string ZenityPattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  const bool plain = pattern.find_first_of("[]\\") == std::string::npos;
  std::string converted;
  for (char c : pattern) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (c == ' ') {
      converted += '?';
    } else if (plain && lower != upper) {
      converted += '[';
      converted += lower;
      converted += upper;
      converted += ']';
    } else {
      converted += c;
    }
  }
  return converted;
}

// zenity reads a filter as "NAME | PATTERN PATTERN ...", the name ending at
// the first '|', so a '|' inside the name is shown as a broken bar. A filter
// without patterns would match nothing and is left out.
void AddFilterOptions(const FileFilter* filters, int count, std::vector<std::string>* args) {
  if (!filters) return;
  for (int i = 0; i < count; ++i) {
    std::string patterns;
    for (const std::string& extension : filters[i].extensions()) {
      if (!patterns.empty()) patterns += ' ';
      patterns += ZenityPattern(extension);
    }
    if (patterns.empty()) continue;
    std::string name;
    for (char c : filters[i].name()) {
      if (c == '|') {
        name += "\xC2\xA6";
      } else {
        name += c;
      }
    }
    args->push_back("--file-filter=" + name + " | " + patterns);
  }
}

// A separator for several chosen paths. Any byte but NUL may occur in a
// path and zenity prints the paths as they are, newlines included, so the
// separator carries 128 random bits that no real path contains.
bool MakeSeparator(std::string* separator) {
  unsigned char random[16];
  size_t filled = 0;
  while (filled < sizeof(random)) {
    const ssize_t count = getrandom(random + filled, sizeof(random) - filled, 0);
    if (count > 0) {
      filled += static_cast<size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      return false;
    }
  }
  static const char kHex[] = "0123456789abcdef";
  *separator = "\n";
  for (unsigned char byte : random) {
    *separator += kHex[byte >> 4];
    *separator += kHex[byte & 15];
  }
  *separator += '\n';
  return true;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t found = text.find(separator, start);
    if (found == std::string::npos) break;
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Shows the dialog. True when the user accepted, with zenity's answer in
// *answer. zenity ends its answer with one '\n'; a name may end with a
// newline of its own, so only that last one goes. --attach does not reach
// every kind of dialog, so the window is parented from here as well.
bool RunDialog(const std::vector<std::string>& args, long window, std::string* answer) {
  WindowParenting parenting(static_cast<unsigned long>(window));
  const std::function<void()> observer = CurrentObserver();
  std::function<bool(pid_t)> watch;
  // Outlives `watch`, which the program's whole run calls.
  bool parented = !parenting.active();
  if (observer) {
    // Parenting ends once it worked; the observer looks until the end.
    watch = [&parenting, &parented, &observer](pid_t pid) {
      if (!parented) parented = parenting.TryParent(pid);
      observer();
      return false;
    };
  } else if (parenting.active()) {
    watch = [&parenting](pid_t pid) { return parenting.TryParent(pid); };
  }
  g_last_failure.clear();
  std::string output;
  std::string failure;
  const int status = RunProgramForOutput(args, &output, watch, &failure);
  if (status == 0) {
    if (!output.empty() && output.back() == '\n') output.pop_back();
    *answer = std::move(output);
    return true;
  }
  // A dialog ended (or never started) for the shut-down was cancelled, not
  // failed.
  const bool ended_for_shutdown =
      (status == 128 + SIGTERM || status < 0) && ProgramsEndedForShutdown();
  if (ended_for_shutdown || status == kCancelled) return false;
  if (status < 0) {
    ReportFailure(failure);
  } else {
    ReportFailure(std::string(kProgram) + " failed with status " + std::to_string(status));
  }
  return false;
}

// What --filename proposes in a save-as dialog. zenity opens the folder of
// an absolute value and proposes its last component as the name; a value
// ending in '/' only opens the folder, a relative one only proposes the
// name. A folder that does not exist is not opened.
std::string SaveAsProposal(const std::string& directory, const std::string& file_name,
                           bool directory_exists) {
  if (directory.empty() || !directory_exists) return file_name;
  std::string proposal = directory;
  if (proposal.back() != '/') proposal += '/';
  return proposal + file_name;
}

// The label of zenity's entry dialog reads backslash escapes and takes '_'
// as the mark of a keyboard shortcut; both are doubled so the text shows as
// it is.
std::string EntryLabel(const std::string& text) {
  std::string label;
  for (char c : text) {
    if (c == '\\' || c == '_') label += c;
    label += c;
  }
  return label;
}

}  // namespace

void FileFilter::set_name(const char* name) { name_ = Text(name); }

void FileFilter::AddExtension(const char* pattern) {
  if (pattern && *pattern) extensions_.emplace_back(pattern);
}

int StringList::GetTotalStrings() const { return static_cast<int>(strings_.size()); }

const char* StringList::GetString(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= strings_.size()) return nullptr;
  return strings_[static_cast<size_t>(index)].c_str();
}

void StringList::AddString(std::string text) { strings_.push_back(std::move(text)); }

void StringList::Clear() { strings_.clear(); }

void Initialize(long window_handle) { g_window_handle.store(window_handle); }

std::string LastDialogFailure() { return g_last_failure; }

void CancelDialogsForShutdown() { EndProgramsForShutdown(); }

void AllowDialogsAgain() { AllowProgramsAgain(); }

void SetWaitObserver(std::function<void()> observer) {
  std::function<void()>* replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    replaced = g_observer;
    g_observer = observer ? new std::function<void()>(std::move(observer)) : nullptr;
  }
  delete replaced;
}

bool ShowFileOpenDialog(const char* title, bool allow_multiple, FileFilter* filters, int count,
                        StringList& result) {
  result.Clear();
  const long window = g_window_handle.load();
  std::vector<std::string> args = DialogArguments({"--file-selection"}, title, window);
  std::string separator;
  if (allow_multiple) {
    if (!MakeSeparator(&separator)) {
      ReportFailure("no separator for several names: getrandom failed with errno " +
                    std::to_string(errno));
      return false;
    }
    args.push_back("--multiple");
    args.push_back("--separator=" + separator);
  }
  AddFilterOptions(filters, count, &args);

  std::string answer;
  if (!RunDialog(args, window, &answer)) return false;
  if (!allow_multiple) {
    if (!IsReportableName(answer)) return false;
    result.AddString(std::move(answer));
    return true;
  }
  // One name that cannot be reported refuses the whole choice: the rest
  // alone is not what the user chose.
  std::vector<std::string> paths = Split(answer, separator);
  for (const std::string& path : paths) {
    if (!IsReportableName(path)) return false;
  }
  for (std::string& path : paths) result.AddString(std::move(path));
  return true;
}

bool ShowFileSaveAsDialog(const char* title, const char* directory, const char* file_name,
                          bool directory_exists, bool /*file_exists*/, FileFilter* filters,
                          int count, StringList& result) {
  result.Clear();
  const long window = g_window_handle.load();
  std::vector<std::string> args =
      DialogArguments({"--file-selection", "--save", "--confirm-overwrite"}, title, window);
  // One argument with the value attached: a name starting with '-' can
  // never be read as an option.
  const std::string proposal = SaveAsProposal(Text(directory), Text(file_name), directory_exists);
  if (!proposal.empty()) args.push_back("--filename=" + proposal);
  AddFilterOptions(filters, count, &args);

  std::string answer;
  if (!RunDialog(args, window, &answer) || !IsReportableName(answer)) return false;
  result.AddString(std::move(answer));
  return true;
}

bool ShowDirectoryPickerDialog(const char* title, StringList& result) {
  result.Clear();
  const long window = g_window_handle.load();
  std::vector<std::string> args =
      DialogArguments({"--file-selection", "--directory"}, title, window);

  std::string answer;
  if (!RunDialog(args, window, &answer) || !IsReportableName(answer)) return false;
  result.AddString(std::move(answer));
  return true;
}

void ShowMessageDialog(const char* title, const char* text) {
  const long window = g_window_handle.load();
  std::vector<std::string> args =
      DialogArguments({"--info", "--no-markup", "--text=" + Text(text)}, title, window);
  std::string answer;
  RunDialog(args, window, &answer);
}

bool ShowConfirmDialog(const char* title, const char* text) {
  const long window = g_window_handle.load();
  std::vector<std::string> args =
      DialogArguments({"--question", "--no-markup", "--text=" + Text(text)}, title, window);
  std::string answer;
  return RunDialog(args, window, &answer);
}

bool ShowPromptDialog(const char* title, const char* text, const char* default_text,
                      std::string* result) {
  const long window = g_window_handle.load();
  std::vector<std::string> args = DialogArguments(
      {"--entry", "--text=" + EntryLabel(Text(text)), "--entry-text=" + Text(default_text)}, title,
      window);
  std::string answer;
  if (!RunDialog(args, window, &answer)) return false;
  if (result) *result = std::move(answer);
  return true;
}

}  // namespace dialog_manager
