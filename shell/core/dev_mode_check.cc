/*
 * Opens the developer-mode gate only when the settings key is true and at least one of the
 * platform object's two machine probes answers true; a null argument keeps it shut.
 */
#include "shell/core/dev_mode_check.h"

#include "shell/core/logging.h"
#include "shell/core/preference_keys.h"

namespace lwv_shell {

bool IsDevModeEnabled(preferences::PreferenceManagerBase* preferences,
                      core::PlatformUtilsBase* platform) {
  if (!preferences || !platform) return false;
  bool enabled = false;
  preferences->GetBool(preferences::kSettingsSection, preferences::kEnableDevModeKey, &enabled,
                       false);
  // A false key returns before either probe is asked, so nothing is logged.
  if (!enabled) return false;
  // Both probes are asked, so the log says every reason the gate opened.
  const bool halvern = platform->IsHalvernMachine();
  const bool internal = platform->IsInternalCorpMachine();
  if (halvern) LOG(INFO) << "Shell running on Halvern";
  if (internal) LOG(INFO) << "Shell running on internal corp machine";
  return halvern || internal;
}

}  // namespace lwv_shell
