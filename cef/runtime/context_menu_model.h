// The model and parameters of one context menu, TID_UI.

#ifndef CEF_RUNTIME_CONTEXT_MENU_MODEL_H_
#define CEF_RUNTIME_CONTEXT_MENU_MODEL_H_

#include <string>
#include <vector>

#include "include/cef_context_menu_handler.h"
#include "include/cef_menu_model.h"
#include "runtime/engine.h"

namespace cef_runtime {

// The menu model handed to the context-menu handler, which may clear it or append items before the
// engine shows it.
class ContextMenuModel : public CefMenuModel {
 public:
  bool Clear() override;
  size_t GetCount() override;
  bool AddItem(int command_id, const CefString& label) override;
  bool AddSeparator() override;
  int GetCommandIdAt(size_t index) override;
  CefString GetLabelAt(size_t index) override;

  // Returns a copy, so the list given to the engine does not change if the model is edited later.
  std::vector<Engine::MenuItem> Items() const { return items_; }

 private:
  // Kept in order of addition; entries with command_id -1 come only from AddSeparator, since
  // AddItem refuses negative ids.
  std::vector<Engine::MenuItem> items_;
  IMPLEMENT_REFCOUNTING(ContextMenuModel);
};

// Only the click position is kept, fixed at construction.
class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  ContextMenuParamsImpl(int x, int y) : x_(x), y_(y) {}
  int GetXCoord() override { return x_; }
  int GetYCoord() override { return y_; }

 private:
  const int x_;
  const int y_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CONTEXT_MENU_MODEL_H_
