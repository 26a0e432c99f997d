// The native dialog library: open, save-as and folder dialogs for the shell,
// and the message, confirmation and prompt dialogs of web pages.
//
// Every dialog is drawn by the desktop's `zenity` program, found on PATH and
// started from an argument vector (never through a shell), so a text from a
// web page can neither become an option of the program nor a command.
//
// Contract of every dialog operation:
//  - It blocks the calling thread until the user closes the dialog. Any
//    thread may call it, several at once; the only state shared between
//    calls is the parent window set by Initialize.
//  - It is made transient for, and modal to, the window given to Initialize
//    (none while that is 0).
//  - True means the user chose something; false means cancelled, or the
//    dialog could not be shown or its answer could not be used (the reason
//    is written to standard error and kept for LastDialogFailure).
//  - Texts are UTF-8 and are shown as they are (no markup, no escapes).
//    Null texts count as empty.

#ifndef DIALOG_MANAGER_DIALOG_MANAGER_H_
#define DIALOG_MANAGER_DIALOG_MANAGER_H_

#include <functional>
#include <string>
#include <vector>

namespace dialog_manager {

// One file-type filter of an open or save-as dialog: a name and glob
// patterns such as "*.png". Keeps copies of what it is given. Patterns
// match regardless of letter case, and "*.*" matches every file.
class FileFilter {
 public:
  FileFilter() = default;

  void set_name(const char* name);
  // Adds a pattern; null or empty patterns are ignored.
  void AddExtension(const char* pattern);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& extensions() const { return extensions_; }

 private:
  std::string name_;
  std::vector<std::string> extensions_;
};

// The results of a dialog. Every dialog empties it first.
class StringList {
 public:
  StringList() = default;

  int GetTotalStrings() const;
  // The string at `index` as UTF-8, or null when the index is out of range.
  // Valid until the list changes or goes away.
  const char* GetString(int index) const;

  void AddString(std::string text);
  void Clear();

 private:
  std::vector<std::string> strings_;
};

// The X11 window later dialogs belong to; 0 for none. Thread-safe.
void Initialize(long window_handle);

// Why the last dialog this thread showed returned false although the user
// did not cancel it (zenity could not be started, its answer could not be
// read, a chosen name cannot be reported); empty when it was accepted or
// cancelled.
std::string LastDialogFailure();

// Closes every dialog shown now as if the user had cancelled it, and makes
// every later dialog return cancelled at once without showing: for a
// process that is closing on a signal and must not wait for a user, while a
// dialog holds the thread that runs the close. Thread-safe; not for signal
// handlers.
void CancelDialogsForShutdown();

// Shows dialogs again after CancelDialogsForShutdown. Thread-safe.
void AllowDialogsAgain();

// Called about every 100 ms, on the thread that waits for it, while any
// dialog is open: a thread a dialog holds can still look at what only it
// may read (the events of its own X connection, such as the main window's
// close button). Null (the default) for none. Thread-safe; a dialog that
// is open keeps the observer it met when it opened.
void SetWaitObserver(std::function<void()> observer);

// The chosen files, each an absolute path; several only with
// `allow_multiple`. A choice whose names cannot all be reported (a name
// that is not valid UTF-8) is refused whole. `filters` may be null when
// `count` is 0; the first filter is the one selected at first.
bool ShowFileOpenDialog(const char* title, bool allow_multiple, FileFilter* filters, int count,
                        StringList& result);

// Result 0 is the chosen path. The dialog starts in `directory` when
// `directory_exists`, with `file_name` proposed; choosing a file that
// exists asks before it is overwritten. `file_exists` tells whether
// `directory` and `file_name` name an existing file; the question above
// covers it.
bool ShowFileSaveAsDialog(const char* title, const char* directory, const char* file_name,
                          bool directory_exists, bool file_exists, FileFilter* filters, int count,
                          StringList& result);

// Result 0 is the chosen folder.
bool ShowDirectoryPickerDialog(const char* title, StringList& result);

// A message with one button that closes it.
void ShowMessageDialog(const char* title, const char* text);

// True when the user accepted.
bool ShowConfirmDialog(const char* title, const char* text);

// Asks for one line of text, proposing `default_text`. True when the user
// accepted; *result (when not null) then holds the line, which may be
// empty. *result is untouched otherwise.
bool ShowPromptDialog(const char* title, const char* text, const char* default_text,
                      std::string* result);

}  // namespace dialog_manager

#endif  // DIALOG_MANAGER_DIALOG_MANAGER_H_
