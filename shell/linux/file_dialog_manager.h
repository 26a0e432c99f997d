// The file dialogs on Linux, shown by the native dialog library. See
// shell/core/file_dialog_manager_base.h for the contract.
//
// Every dialog is parented to the main window that the main-window holder
// names at the moment it opens (none before the window exists).

#ifndef SHELL_LINUX_FILE_DIALOG_MANAGER_H_
#define SHELL_LINUX_FILE_DIALOG_MANAGER_H_

#include <memory>
#include <string>
#include <vector>

#include "dialog_manager/dialog_manager.h"
#include "shell/core/file_dialog_manager_base.h"

namespace lwv_shell {

class FileDialogManager : public FileDialogManagerBase {
 public:
  // A new manager; the caller owns it.
  static FileDialogManager* Create();

  // The library's filters for `filters`, in order, each extension E as the
  // pattern "*.E"; null when there are none.
  static std::unique_ptr<dialog_manager::FileFilter[]> CreateFileFilters(
      const std::vector<FileTypeFilter>& filters);

  FileDialogManager() = default;
  ~FileDialogManager() override = default;

  std::vector<std::string> ShowFileOpenDialog(const char* initial_path, const char* title,
                                              bool allow_multiple_selection,
                                              const std::vector<FileTypeFilter>& filters) override;
  std::string ShowFileSaveAsDialog(const char* directory, const char* file_name,
                                   bool directory_exists, bool file_exists, const char* title,
                                   const std::vector<FileTypeFilter>& filters) override;
  std::string ShowDirectoryPickerDialog(const char* initial_path, const char* title) override;
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_FILE_DIALOG_MANAGER_H_
