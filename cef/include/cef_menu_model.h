// The items of a context menu, changeable before it shows.

#ifndef CEF_INCLUDE_CEF_MENU_MODEL_H_
#define CEF_INCLUDE_CEF_MENU_MODEL_H_

#include <cstddef>

#include "include/cef_base.h"

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  // Removes every item. A menu left empty is not shown.
  virtual bool Clear() = 0;
  virtual size_t GetCount() = 0;
  // Appends an item; `command_id` comes back in OnContextMenuCommand.
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool AddSeparator() = 0;
  // The command id and label of the item at `index`; -1 and "" past the
  // end (separators have -1).
  virtual int GetCommandIdAt(size_t index) = 0;
  virtual CefString GetLabelAt(size_t index) = 0;
};

#endif  // CEF_INCLUDE_CEF_MENU_MODEL_H_
