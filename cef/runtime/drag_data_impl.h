// What a drag carries, as the drag handler sees it.

#ifndef CEF_RUNTIME_DRAG_DATA_IMPL_H_
#define CEF_RUNTIME_DRAG_DATA_IMPL_H_

#include <string>
#include <vector>

#include "include/cef_drag_data.h"

namespace cef_runtime {

// Dragged files by full path, in drag order.
CefRefPtr<CefDragData> CreateDragData(const std::vector<std::string>& file_paths);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_DRAG_DATA_IMPL_H_
