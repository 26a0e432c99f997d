// What the browser process checks before it starts anything that could
// fail later without a word (a window that stays blank, an engine that
// exits at once), and how it tells whoever started it.
//
// Each check gives "" when all is well, or one line naming the cause and
// what to do.

#ifndef SHELL_LINUX_START_CHECKS_H_
#define SHELL_LINUX_START_CHECKS_H_

#include <string>

#include "shell/core/logging.h"

namespace lwv_shell {

namespace core {
class PlatformUtilsBase;
}

using core::TellUser;  // how the checks' findings reach the user

// The application-data folder and those of it the shell writes (browser
// cache, logs, preferences) exist and can be written.
std::string CheckAppDataFolders(core::PlatformUtilsBase* platform);

// The X display the shell would open (DISPLAY) can be opened.
std::string CheckDisplay();

// The display the shell runs on, as DISPLAY names it.
std::string DisplayName();

}  // namespace lwv_shell

#endif  // SHELL_LINUX_START_CHECKS_H_
