// The developer-mode gate of the browser process, asked once at start-up
// when the shell is not in automation mode. Sub-processes never ask it:
// they take their mode from the command line.

#ifndef SHELL_CORE_DEV_MODE_CHECK_H_
#define SHELL_CORE_DEV_MODE_CHECK_H_

#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"

namespace lwv_shell {

// True when the gate key (preferences::kEnableDevModeKey of section
// "Settings", which a developer adds to the settings file by hand) is true
// and the machine is one of the maker's (either machine probe of the
// platform object answers true; each probe that does is logged at INFO).
// False for a null argument; nothing is logged unless the key is true.
bool IsDevModeEnabled(preferences::PreferenceManagerBase* preferences,
                      core::PlatformUtilsBase* platform);

}  // namespace lwv_shell

#endif  // SHELL_CORE_DEV_MODE_CHECK_H_
