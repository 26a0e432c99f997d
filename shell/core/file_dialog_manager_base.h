// The native open, save-as and folder dialogs the web application can ask
// for.
//
// Contract of every operation:
//  - It blocks the calling thread (CEF's UI thread) until the user closes
//    the dialog; the dialog is modal to the main window when there is one.
//  - An empty result means the user cancelled or the dialog could not be
//    shown.
//  - Paths are UTF-8 texts. No state is kept between calls but whose turn
//    it is (TryReserveDialog).
//
// The interface exists so that the dialog request handler's tests can
// answer dialogs without showing any.

#ifndef SHELL_CORE_FILE_DIALOG_MANAGER_BASE_H_
#define SHELL_CORE_FILE_DIALOG_MANAGER_BASE_H_

#include <atomic>
#include <string>
#include <vector>

#include "shell/core/file_type_filter.h"

namespace lwv_shell {

class FileDialogManagerBase {
 public:
  virtual ~FileDialogManagerBase() = default;

  // The chosen files, in the order the dialog gives them; several only
  // with `allow_multiple_selection`. `initial_path` is accepted and not
  // used.
  virtual std::vector<std::string> ShowFileOpenDialog(
      const char* initial_path, const char* title, bool allow_multiple_selection,
      const std::vector<FileTypeFilter>& filters) = 0;

  // The chosen path. The dialog starts in `directory` (when
  // `directory_exists`) proposing `file_name`; `file_exists` tells whether
  // that file exists.
  virtual std::string ShowFileSaveAsDialog(const char* directory, const char* file_name,
                                           bool directory_exists, bool file_exists,
                                           const char* title,
                                           const std::vector<FileTypeFilter>& filters) = 0;

  // The chosen folder. `initial_path` is accepted and not used.
  virtual std::string ShowDirectoryPickerDialog(const char* initial_path, const char* title) = 0;

  // One native dialog at a time: a request takes the turn before its
  // dialog is posted (the dialog program may take seconds to show) and
  // gives it back once the dialog has closed, so a second request while
  // one is starting or open is refused rather than queued behind it.
  // TryReserveDialog is false while the turn is taken. Any thread.
  bool TryReserveDialog() { return !reserved_.exchange(true); }
  void ReleaseDialog() { reserved_.store(false); }

 private:
  std::atomic<bool> reserved_{false};
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_FILE_DIALOG_MANAGER_BASE_H_
