// What a drag carries, as the drag handler and the browser host see it,
// and the same as the engine's drag input.

#ifndef CEF_RUNTIME_DRAG_DATA_IMPL_H_
#define CEF_RUNTIME_DRAG_DATA_IMPL_H_

#include "include/cef_drag_data.h"
#include "runtime/engine.h"

namespace cef_runtime {

// The drag data of `input`: its files, its first link and its text.
CefRefPtr<CefDragData> CreateDragData(const DragInput& input);

// The engine's input for `data` (null: nothing is dragged), without the
// allowed operations.
DragInput DragInputOf(CefRefPtr<CefDragData> data);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_DRAG_DATA_IMPL_H_
