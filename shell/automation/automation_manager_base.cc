/*
 * Copies the settings out and replaces them whole, each under the state lock, so that a reader
 * gets one consistent snapshot.
 */
#include "shell/automation/automation_manager_base.h"

namespace lwv_shell {
namespace automation {

AutomationSettings AutomationManagerBase::GetSettings() const {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  return settings_;
}

void AutomationManagerBase::SetSettings(const AutomationSettings& settings) {
  cef_runtime::RecursiveMutexLock lock(&state_mutex_);
  settings_ = settings;
}

}  // namespace automation
}  // namespace lwv_shell
