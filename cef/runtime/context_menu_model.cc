/*
 * Keeps a context menu as an ordered list of command id and label pairs, where -1 marks a
 * separator; reads past the end give -1 and an empty label.
 */
#include "runtime/context_menu_model.h"

namespace cef_runtime {

bool ContextMenuModel::Clear() {
  items_.clear();
  return true;
}

size_t ContextMenuModel::GetCount() { return items_.size(); }

bool ContextMenuModel::AddItem(int command_id, const CefString& label) {
  // Negative ids are refused so that -1 stays reserved for separators in Items().
  if (command_id < 0) return false;
  items_.push_back({command_id, label.ToString()});
  return true;
}

bool ContextMenuModel::AddSeparator() {
  items_.push_back({-1, std::string()});
  return true;
}

int ContextMenuModel::GetCommandIdAt(size_t index) {
  return index < items_.size() ? items_[index].command_id : -1;
}

CefString ContextMenuModel::GetLabelAt(size_t index) {
  return index < items_.size() ? items_[index].label : std::string();
}

}  // namespace cef_runtime
