// The automation commands that are not mouse or keyboard input: pauses,
// menu items, result files, folders, the next file dialog and screenshots.
//
// Sleep and SelectMenuItem build browser actions like the input commands;
// the others act in their own Run, on the script's thread, and keep their
// arguments as fields. Paths are used as the script wrote them.

#ifndef SHELL_AUTOMATION_MISC_COMMANDS_H_
#define SHELL_AUTOMATION_MISC_COMMANDS_H_

#include <string>

#include "shell/automation/script_command_base.h"

namespace lwv_shell {

namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

namespace automation {

// A pause: "ms", an int of 0 or more.
class Sleep : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// Presses on menu items in turn, 500 ms apart: "id[|id...]". A menu is
// opened by a press alone, so no release follows.
class SelectMenuItem : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// Compares a result file with its known-good copy:
// "known_good_file, test_file". The first run of a new comparison, with no
// known-good file yet, makes the copy (and its folder) and succeeds.
// Documents are compared as text with line breaks and the markup that
// changes on every save (generator, data version, content digest) left
// out; files holding a NUL byte are compared byte for byte.
class CompareFiles : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
  bool Run(CefRefPtr<cef_objects::SkarnCefClient> client) override;

  const std::string& known_good_path() const { return known_good_path_; }
  const std::string& test_path() const { return test_path_; }

 private:
  // The first run of a comparison: the test file becomes the known-good
  // file, in a folder made for it when needed.
  bool CreateKnownGoodFile(file_io::FileIOManagerBase* files);

  std::string known_good_path_;
  std::string test_path_;
};

// A command whose one argument is a path: "path".
class OnePathCommand : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;

  const std::string& path() const { return path_; }

 protected:
  std::string path_;
};

// Makes a folder and its missing parents: "path"; an existing folder
// succeeds.
class CreateDirectory : public OnePathCommand {
 public:
  bool Run(CefRefPtr<cef_objects::SkarnCefClient> client) override;
};

// The next dialog request of the web application answers with this path
// without showing a dialog: "path".
class SetNextDialogPath : public OnePathCommand {
 public:
  bool Run(CefRefPtr<cef_objects::SkarnCefClient> client) override;
};

// The next dialog request of the web application answers as cancelled
// without showing a dialog. Its arguments are ignored.
class CancelNextDialog : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
  bool Run(CefRefPtr<cef_objects::SkarnCefClient> client) override;
};

// Saves a PNG screenshot of the main window: "path" (its folder must
// exist). Blocks the script's thread while the UI thread copies the window.
class SaveScreenshot : public OnePathCommand {
 public:
  bool Run(CefRefPtr<cef_objects::SkarnCefClient> client) override;
};

// Removes every '\r' and '\n', then the spans of the markup that changes on
// every save, so two saves of the same document compare equal.
void NormalizeDocumentText(std::string* text);

// Removes each span from `start` through the first `end` after it, first
// span first, in one pass over the text: text that comes together where a
// span was removed is not read again as a new span. A start marker with no
// end after it is left as it stands, and so is the rest of the text.
// Nothing for an empty text, start or end.
void RemoveDelimitedSpans(std::string* text, const std::string& start, const std::string& end);

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_MISC_COMMANDS_H_
