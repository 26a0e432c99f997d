#include "shell/automation/automation_manager_base.h"

namespace lwv_shell {
namespace automation {

AutomationSettings AutomationManagerBase::GetSettings() const {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  return settings_;
}

void AutomationManagerBase::SetSettings(const AutomationSettings& settings) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  settings_ = settings;
}

}  // namespace automation
}  // namespace lwv_shell
