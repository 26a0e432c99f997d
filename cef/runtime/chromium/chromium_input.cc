// Input the layer sends a page (the user's own input to a windowed page
// goes straight to Chromium's window): mouse, keys and drags as DevTools
// input events.
//
// Drags from other applications arrive at the layer's window, not at
// Chromium's: drag sources look for a drop target on the top-level window
// only, and the layer must see the dragged files itself (the drag
// handler). So the layer takes the drag and the page gets it here, as
// DevTools drag events, which give the page dataTransfer as a drop from
// the desktop would (files included).

#include <algorithm>
#include <string>

#include "runtime/chromium/chromium_engine_impl.h"

namespace cef_runtime {

namespace {

// One of the layer's flags and the bit DevTools gives it.
struct FlagBit {
  uint32_t flag;
  int bit;
};

template <size_t N>
int TranslateFlags(uint32_t flags, const FlagBit (&table)[N]) {
  int bits = 0;
  for (const FlagBit& entry : table) {
    if (flags & entry.flag) bits |= entry.bit;
  }
  return bits;
}

// DevTools' modifier bits: Alt, Control, Meta, Shift.
constexpr FlagBit kModifierBits[] = {
    {EVENTFLAG_ALT_DOWN, 1},
    {EVENTFLAG_CONTROL_DOWN, 2},
    {EVENTFLAG_COMMAND_DOWN, 4},
    {EVENTFLAG_SHIFT_DOWN, 8},
};

// DevTools' pressed-button bits: left, right, middle.
constexpr FlagBit kButtonBits[] = {
    {EVENTFLAG_LEFT_MOUSE_BUTTON, 1},
    {EVENTFLAG_RIGHT_MOUSE_BUTTON, 2},
    {EVENTFLAG_MIDDLE_MOUSE_BUTTON, 4},
};

// DevTools' drag operation bits: copy, link, move.
constexpr FlagBit kDragOperationBits[] = {
    {DRAG_OPERATION_COPY, 1},
    {DRAG_OPERATION_LINK, 2},
    {DRAG_OPERATION_MOVE, 16},
};

std::string ButtonName(cef_mouse_button_type_t button) {
  switch (button) {
    case MBT_MIDDLE:
      return "middle";
    case MBT_RIGHT:
      return "right";
    default:
      return "left";
  }
}

std::string Utf16ToUtf8(char16_t c) {
  std::string out;
  const uint32_t v = c;
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
  return out;
}

const char* DragEventType(DragPhase phase) {
  switch (phase) {
    case DragPhase::kEnter:
      return "dragEnter";
    case DragPhase::kOver:
      return "dragOver";
    case DragPhase::kDrop:
      return "drop";
    case DragPhase::kLeave:
      break;
  }
  return "dragCancel";
}

}  // namespace

void ChromiumEngine::SendDragEvent(BrowserId browser, DragPhase phase, int x, int y,
                                   const DragInput& input) {
  std::shared_ptr<Instance> instance;
  std::string session;
  if (!PageSession(browser, &instance, &session)) return;
  Json items = Json::array();
  if (!input.text.empty()) items.push_back({{"mimeType", "text/plain"}, {"data", input.text}});
  Json data = {{"items", items},
               {"dragOperationsMask", TranslateFlags(input.allowed_operations, kDragOperationBits)}};
  if (!input.file_paths.empty()) data["files"] = input.file_paths;
  SendTo(instance.get(), session, "Input.dispatchDragEvent",
         {{"type", DragEventType(phase)}, {"x", x}, {"y", y}, {"data", data}});
}

void ChromiumEngine::DispatchMouse(BrowserId browser, const std::string& type,
                                   const MouseInput& event, const std::string& button,
                                   int click_count, double delta_x, double delta_y) {
  std::shared_ptr<Instance> instance;
  std::string session;
  if (!PageSession(browser, &instance, &session)) return;
  Json params = {{"type", type},
                 {"x", event.x},
                 {"y", event.y},
                 {"modifiers", TranslateFlags(event.modifiers, kModifierBits)},
                 {"buttons", TranslateFlags(event.modifiers, kButtonBits)},
                 {"button", button},
                 {"clickCount", click_count}};
  if (type == "mouseWheel") {
    params["deltaX"] = delta_x;
    params["deltaY"] = delta_y;
  }
  SendTo(instance.get(), session, "Input.dispatchMouseEvent", params);
}

void ChromiumEngine::SendMouseClick(BrowserId browser, const MouseInput& event,
                                    cef_mouse_button_type_t button, bool mouse_up,
                                    int click_count) {
  DispatchMouse(browser, mouse_up ? "mouseReleased" : "mousePressed", event, ButtonName(button),
                std::max(click_count, 1), 0, 0);
}

void ChromiumEngine::SendMouseMove(BrowserId browser, const MouseInput& event, bool mouse_leave) {
  // Leaving is a move outside the view.
  MouseInput moved = event;
  if (mouse_leave) {
    moved.x = -1;
    moved.y = -1;
  }
  DispatchMouse(browser, "mouseMoved", moved, "none", 0, 0, 0);
}

void ChromiumEngine::SendMouseWheel(BrowserId browser, const MouseInput& event, int delta_x,
                                    int delta_y) {
  // The layer's deltas follow the wheel (up is positive); the page's
  // scroll deltas follow the content.
  DispatchMouse(browser, "mouseWheel", event, "none", 0, -delta_x, -delta_y);
}

void ChromiumEngine::SendKey(BrowserId browser, const KeyInput& event) {
  std::shared_ptr<Instance> instance;
  std::string session;
  if (!PageSession(browser, &instance, &session)) return;
  std::string type;
  switch (event.type) {
    case KEYEVENT_RAWKEYDOWN:
    case KEYEVENT_KEYDOWN:
      type = "rawKeyDown";
      break;
    case KEYEVENT_KEYUP:
      type = "keyUp";
      break;
    case KEYEVENT_CHAR:
      type = "char";
      break;
  }
  Json params = {{"type", type},
                 {"modifiers", TranslateFlags(event.modifiers, kModifierBits)},
                 {"windowsVirtualKeyCode", event.windows_key_code},
                 {"nativeVirtualKeyCode", event.native_key_code},
                 {"isSystemKey", event.is_system_key}};
  if (event.type == KEYEVENT_CHAR && event.character) {
    params["text"] = Utf16ToUtf8(event.character);
    params["unmodifiedText"] =
        Utf16ToUtf8(event.unmodified_character ? event.unmodified_character : event.character);
  }
  SendTo(instance.get(), session, "Input.dispatchKeyEvent", params);
}

}  // namespace cef_runtime
