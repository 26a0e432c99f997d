/*
 * Turns a page's preventDefault and dropEffect into one drag operation, using a table whose order
 * also sets the default dropEffect.
 */
#include "runtime/drag_answer.h"

#include "include/internal/cef_types.h"

namespace cef_runtime {

namespace {

// The operations a page names, in the order a drag's first dropEffect
// prefers them.
struct NamedOperation {
  const char* effect;
  uint32_t operation;
};
// Order matters: with allowed = LINK|MOVE, InitialDropEffect skips copy and returns "link".
constexpr NamedOperation kOperations[] = {
    {"copy", DRAG_OPERATION_COPY},
    {"link", DRAG_OPERATION_LINK},
    {"move", DRAG_OPERATION_MOVE},
};

}  // namespace

std::string InitialDropEffect(uint32_t allowed) {
  for (const NamedOperation& named : kOperations) {
    if (allowed & named.operation) return named.effect;
  }
  return "none";
}

uint32_t PageDragOperation(bool prevented, const std::string& drop_effect, uint32_t allowed) {
  if (!prevented) return DRAG_OPERATION_NONE;
  const std::string effect = drop_effect.empty() ? InitialDropEffect(allowed) : drop_effect;
  for (const NamedOperation& named : kOperations) {
    // The named operation is masked by what the source offers, so "move" against a copy-only drag
    // gives NONE; an unknown name also gives NONE.
    if (effect == named.effect) return allowed & named.operation;
  }
  return DRAG_OPERATION_NONE;
}

}  // namespace cef_runtime
