/*
 * Implements the three file dialogs over the native dialog library. Each call first parents
 * dialogs to the current main window, then turns the filters into the library's array, runs the
 * library call and converts its string list. When a library call returns false, the library's
 * failure reason is logged if it gave one.
 */
#include "shell/linux/file_dialog_manager.h"

#include <algorithm>
#include <climits>

#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"

namespace lwv_shell {

namespace {

// Read at every dialog: the main window may come or go between dialogs.
void ParentToMainWindow() {
  dialog_manager::Initialize(static_cast<long>(core::GetMainWindowHolder()->native_handle()));
}

int FilterCount(const std::vector<FileTypeFilter>& filters) {
  // The library takes the count as an int; a size past INT_MAX is clamped instead of wrapping to a
  // negative number.
  return static_cast<int>(std::min<size_t>(filters.size(), INT_MAX));
}

// A dialog that returned nothing although the user did not cancel it: the
// library tells why on standard error only, which the log does not keep,
// while the page gets the same answer as for a cancel.
void LogFailure(const char* dialog) {
  const std::string reason = dialog_manager::LastDialogFailure();
  // An empty reason writes no line.
  if (!reason.empty()) LOG(ERROR) << dialog << " dialog failed: " << reason;
}

std::string FirstResult(const dialog_manager::StringList& list) {
  const char* first = list.GetString(0);
  // A null first entry becomes "", the same answer a failed dialog gives.
  return first ? first : "";
}

}  // namespace

FileDialogManager* FileDialogManager::Create() { return new FileDialogManager(); }

std::unique_ptr<dialog_manager::FileFilter[]> FileDialogManager::CreateFileFilters(
    const std::vector<FileTypeFilter>& filters) {
  // No filters yields a null array, passed with a count of 0.
  if (filters.empty()) return nullptr;
  std::unique_ptr<dialog_manager::FileFilter[]> library_filters(
      new dialog_manager::FileFilter[filters.size()]);
  for (size_t i = 0; i < filters.size(); ++i) {
    library_filters[i].set_name(filters[i].name.c_str());
    for (const std::string& extension : filters[i].extensions) {
      // Extension "png" becomes the pattern "*.png"; a filter with no extensions keeps only its
      // name.
      library_filters[i].AddExtension(("*." + extension).c_str());
    }
  }
  return library_filters;
}

std::vector<std::string> FileDialogManager::ShowFileOpenDialog(
    const char* /*initial_path*/, const char* title, bool allow_multiple_selection,
    const std::vector<FileTypeFilter>& filters) {
  ParentToMainWindow();
  // The array must outlive the library call, which receives only its raw pointer.
  std::unique_ptr<dialog_manager::FileFilter[]> library_filters = CreateFileFilters(filters);
  dialog_manager::StringList list;
  std::vector<std::string> paths;
  if (!dialog_manager::ShowFileOpenDialog(title, allow_multiple_selection, library_filters.get(),
                                          FilterCount(filters), list)) {
    LogFailure("Open");
    // An empty vector, the same as an empty selection.
    return paths;
  }
  for (int i = 0; i < list.GetTotalStrings(); ++i) {
    const char* path = list.GetString(i);
    // Null or empty entries are skipped, so the result may hold fewer paths than the list's total.
    if (path && *path) paths.emplace_back(path);
  }
  return paths;
}

std::string FileDialogManager::ShowFileSaveAsDialog(const char* directory, const char* file_name,
                                                    bool directory_exists, bool file_exists,
                                                    const char* title,
                                                    const std::vector<FileTypeFilter>& filters) {
  ParentToMainWindow();
  std::unique_ptr<dialog_manager::FileFilter[]> library_filters = CreateFileFilters(filters);
  dialog_manager::StringList list;
  if (!dialog_manager::ShowFileSaveAsDialog(title, directory, file_name, directory_exists,
                                            file_exists, library_filters.get(),
                                            FilterCount(filters), list)) {
    LogFailure("Save As");
    return std::string();
  }
  return FirstResult(list);
}

std::string FileDialogManager::ShowDirectoryPickerDialog(const char* /*initial_path*/,
                                                         const char* title) {
  ParentToMainWindow();
  dialog_manager::StringList list;
  if (!dialog_manager::ShowDirectoryPickerDialog(title, list)) {
    LogFailure("Folder");
    return std::string();
  }
  return FirstResult(list);
}

}  // namespace lwv_shell
