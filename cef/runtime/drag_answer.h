// How a page's handling of a drag event becomes the one operation it
// takes, the same for every engine: the page takes the drag only when its
// listener called preventDefault, with the operation its dropEffect names,
// and only one the drag's source offered. A page that sets no dropEffect
// gets the one the event starts with, which follows what the source
// offers: copy when it offers copy, else link, else move.

#ifndef CEF_RUNTIME_DRAG_ANSWER_H_
#define CEF_RUNTIME_DRAG_ANSWER_H_

#include <cstdint>
#include <string>

namespace cef_runtime {

// The dropEffect a drag event starts with when the source offers
// `allowed` (cef_drag_operations_mask_t): "copy", "link", "move" or
// "none".
std::string InitialDropEffect(uint32_t allowed);

// The operation (one DRAG_OPERATION_* bit, or DRAG_OPERATION_NONE) of a
// page that did (`prevented`) or did not call preventDefault and left
// `drop_effect` in the event's dataTransfer ("" for none set).
uint32_t PageDragOperation(bool prevented, const std::string& drop_effect, uint32_t allowed);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_DRAG_ANSWER_H_
