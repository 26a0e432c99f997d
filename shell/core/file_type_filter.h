// One file-type filter of an open or save-as dialog, as the web application
// asks for it. The dialog request handler builds these; the file-dialog
// manager turns them into the dialog library's filters.

#ifndef SHELL_CORE_FILE_TYPE_FILTER_H_
#define SHELL_CORE_FILE_TYPE_FILTER_H_

#include <string>
#include <vector>

namespace lwv_shell {

struct FileTypeFilter {
  // The text the dialog shows for the filter.
  std::string name;
  // Extensions without "*." and without a dot, e.g. "html"; "*" for every
  // file.
  std::vector<std::string> extensions;
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_FILE_TYPE_FILTER_H_
