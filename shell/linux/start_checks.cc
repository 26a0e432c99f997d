#include "shell/linux/start_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/utils.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace lwv_shell {

namespace {

using FolderGetter = bool (core::PlatformUtilsBase::*)(char*, int);

// Why `folder` cannot be written, or "" when it can. A folder that is
// missing was not made by the start-up: making it again gives the reason.
std::string FolderProblem(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (mkdir(folder.c_str(), 0700) == 0) return "";
    return std::string("cannot be created (") + strerror(errno) + ")";
  }
  if (access(folder.c_str(), W_OK) != 0) {
    return std::string("cannot be written (") + strerror(errno) + ")";
  }
  return "";
}

}  // namespace

std::string CheckAppDataFolders(core::PlatformUtilsBase* platform) {
  const FolderGetter getters[] = {
      &core::PlatformUtilsBase::GetAppDataFolder, &core::PlatformUtilsBase::GetBrowserCacheFolder,
      &core::PlatformUtilsBase::GetLogsFolder, &core::PlatformUtilsBase::GetPreferencesFolder};
  const std::string fix = ": make it writable, or set LWV_APP_DATA_DIR to a writable folder";
  for (FolderGetter getter : getters) {
    char folder[core::kPathBufferSize] = {0};
    if (!(platform->*getter)(folder, sizeof(folder)) || !folder[0]) {
      return "The application-data folder cannot be found (HOME and XDG_DATA_HOME are not set)" +
             std::string(": set HOME, or LWV_APP_DATA_DIR to a writable folder");
    }
    const std::string problem = FolderProblem(folder);
    if (!problem.empty()) {
      return "The application-data folder " + std::string(folder) + " " + problem + fix;
    }
  }
  return "";
}

std::string DisplayName() {
  const char* name = getenv("DISPLAY");
  return name ? name : "";
}

std::string CheckDisplay() {
  const std::string name = DisplayName();
  if (name.empty()) {
    return "No X display: DISPLAY is not set; start the shell in an X session, or set DISPLAY "
           "to a running X server";
  }
  Display* display = XOpenDisplay(nullptr);
  if (display) {
    XCloseDisplay(display);
    return "";
  }
  return "The X display \"" + name +
         "\" cannot be opened: start the shell in an X session, or set DISPLAY to a running "
         "X server that lets this user in";
}

}  // namespace lwv_shell
