// Input the layer sends a page (the user's own input to a windowed page
// goes straight to Chromium's window, but for the key combinations
// Chromium would take as its own shortcuts: ChromiumWindows takes those
// and they come here): mouse, keys and drags as DevTools input events.
//
// A key reaches the page as the same key pressed on a US keyboard under X11
// would: Chromium acts on a key by its DOM key and code (Tab moves the
// focus, Enter submits, Backspace deletes), which the layer's key event
// does not carry, so they are worked out here from its keysym, Windows key
// code and character. Only keys that type make a character event: a Tab,
// Escape or Backspace character, or a character with Control, Alt or
// Command held, would otherwise be typed into the page or reach it as a
// keypress no keyboard gives.
//
// Drags from other applications arrive at the layer's window, not at
// Chromium's: drag sources look for a drop target on the top-level window
// only, and the layer must see the dragged files itself (the drag
// handler). So the layer takes the drag and the page gets it here, as
// DevTools drag events, which give the page dataTransfer as a drop from
// the desktop would (files included).
//
// DevTools tells nothing of the page's answer to a drag event, so a script
// in a world of the engine's own (the page cannot reach into it) keeps
// each dragenter and dragover the page's window sees; once Chromium has
// handled the event, the engine reads whether the page called
// preventDefault and the dropEffect it left. The script gives the event
// the dropEffect it starts with (drag_answer.h), as the HTML standard has
// it, so a dropEffect the page leaves untouched and one it sets apart are
// told apart.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/drag_answer.h"
#include "runtime/once_reply.h"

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

// A key that types no character of its own, as X11 and DevTools name it.
struct NamedKey {
  unsigned keysym;
  int windows_key_code;
  const char* key;
  const char* code;
  int location;  // DOM key location: 0 standard, 1 left, 2 right
  // A modifier key's own flag: it is down from its key-down on.
  uint32_t modifier_flag;
};

constexpr int kLocationLeft = 1;
constexpr int kLocationRight = 2;

constexpr NamedKey kNamedKeys[] = {
    {0xff08, 0x08, "Backspace", "Backspace", 0, 0},
    {0xff09, 0x09, "Tab", "Tab", 0, 0},
    {0xfe20, 0x09, "Tab", "Tab", 0, 0},  // ISO_Left_Tab: Tab with shift
    {0xff0d, 0x0d, "Enter", "Enter", 0, 0},
    {0xff1b, 0x1b, "Escape", "Escape", 0, 0},
    {0xff13, 0x13, "Pause", "Pause", 0, 0},
    {0xff14, 0x91, "ScrollLock", "ScrollLock", 0, 0},
    {0xff50, 0x24, "Home", "Home", 0, 0},
    {0xff51, 0x25, "ArrowLeft", "ArrowLeft", 0, 0},
    {0xff52, 0x26, "ArrowUp", "ArrowUp", 0, 0},
    {0xff53, 0x27, "ArrowRight", "ArrowRight", 0, 0},
    {0xff54, 0x28, "ArrowDown", "ArrowDown", 0, 0},
    {0xff55, 0x21, "PageUp", "PageUp", 0, 0},
    {0xff56, 0x22, "PageDown", "PageDown", 0, 0},
    {0xff57, 0x23, "End", "End", 0, 0},
    {0xff61, 0x2c, "PrintScreen", "PrintScreen", 0, 0},
    {0xff63, 0x2d, "Insert", "Insert", 0, 0},
    {0xff67, 0x5d, "ContextMenu", "ContextMenu", 0, 0},
    {0xff7f, 0x90, "NumLock", "NumLock", 0, 0},
    {0xffe5, 0x14, "CapsLock", "CapsLock", 0, 0},
    {0xffff, 0x2e, "Delete", "Delete", 0, 0},
    {0xffe1, 0x10, "Shift", "ShiftLeft", kLocationLeft, EVENTFLAG_SHIFT_DOWN},
    {0xffe2, 0x10, "Shift", "ShiftRight", kLocationRight, EVENTFLAG_SHIFT_DOWN},
    {0xffe3, 0x11, "Control", "ControlLeft", kLocationLeft, EVENTFLAG_CONTROL_DOWN},
    {0xffe4, 0x11, "Control", "ControlRight", kLocationRight, EVENTFLAG_CONTROL_DOWN},
    {0xffe9, 0x12, "Alt", "AltLeft", kLocationLeft, EVENTFLAG_ALT_DOWN},
    {0xffea, 0x12, "Alt", "AltRight", kLocationRight, EVENTFLAG_ALT_DOWN},
    {0xffe7, 0x5b, "Meta", "MetaLeft", kLocationLeft, EVENTFLAG_COMMAND_DOWN},
    {0xffeb, 0x5b, "Meta", "MetaLeft", kLocationLeft, EVENTFLAG_COMMAND_DOWN},
    {0xffec, 0x5c, "Meta", "MetaRight", kLocationRight, EVENTFLAG_COMMAND_DOWN},
};

// F1 to F24: keysyms and Windows key codes in a row.
constexpr unsigned kKeysymF1 = 0xffbe;
constexpr int kWindowsKeyCodeF1 = 0x70;
constexpr int kFunctionKeyCount = 24;

// The code of a key that types, by its Windows key code, and what it
// types without shift (US layout).
struct TypingKey {
  int windows_key_code;
  const char* code;
  char unshifted;
};

constexpr TypingKey kPunctuationKeys[] = {
    {0x20, "Space", ' '},         {0xba, "Semicolon", ';'},    {0xbb, "Equal", '='},
    {0xbc, "Comma", ','},         {0xbd, "Minus", '-'},        {0xbe, "Period", '.'},
    {0xbf, "Slash", '/'},         {0xc0, "Backquote", '`'},    {0xdb, "BracketLeft", '['},
    {0xdc, "Backslash", '\\'},    {0xdd, "BracketRight", ']'}, {0xde, "Quote", '\''},
    {0xe2, "IntlBackslash", '<'},
};

// What the page is told about one key event.
struct KeyFacts {
  std::string key;
  std::string code;
  int windows_key_code = 0;
  int location = 0;
  uint32_t modifier_flag = 0;
};

bool IsTypedCharacter(uint32_t c) { return (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff); }

// The key named by the keysym, else the one with the Windows key code.
bool FindNamedKey(const KeyInput& event, KeyFacts* facts) {
  const unsigned keysym = static_cast<unsigned>(event.native_key_code);
  for (int i = 0; i < kFunctionKeyCount; ++i) {
    if (keysym == kKeysymF1 + i || event.windows_key_code == kWindowsKeyCodeF1 + i) {
      facts->key = facts->code = "F" + std::to_string(i + 1);
      facts->windows_key_code = kWindowsKeyCodeF1 + i;
      return true;
    }
  }
  const NamedKey* found = nullptr;
  for (const NamedKey& named : kNamedKeys) {
    if (named.keysym == keysym) {
      found = &named;
      break;
    }
  }
  for (const NamedKey& named : kNamedKeys) {
    if (found) break;
    if (named.windows_key_code == event.windows_key_code) found = &named;
  }
  if (!found) return false;
  facts->key = found->key;
  facts->code = found->code;
  facts->windows_key_code = found->windows_key_code;
  facts->location = found->location;
  facts->modifier_flag = found->modifier_flag;
  return true;
}

// The position of a key that types, from its Windows key code.
std::string TypingKeyCode(int windows_key_code) {
  if (windows_key_code >= '0' && windows_key_code <= '9') {
    return "Digit" + std::string(1, static_cast<char>(windows_key_code));
  }
  if (windows_key_code >= 'A' && windows_key_code <= 'Z') {
    return "Key" + std::string(1, static_cast<char>(windows_key_code));
  }
  for (const TypingKey& typing : kPunctuationKeys) {
    if (typing.windows_key_code == windows_key_code) return typing.code;
  }
  return "";
}

KeyFacts DescribeKey(const KeyInput& event) {
  KeyFacts facts;
  facts.windows_key_code = event.windows_key_code;
  // A keysym that types is the key itself (shift already applied); a
  // character event may carry only its character.
  uint32_t typed = 0;
  if (IsTypedCharacter(static_cast<uint32_t>(event.native_key_code))) {
    typed = static_cast<uint32_t>(event.native_key_code);
  } else if (IsTypedCharacter(event.character)) {
    typed = event.character;
  } else if (FindNamedKey(event, &facts)) {
    return facts;
  } else if ((event.windows_key_code >= '0' && event.windows_key_code <= '9') ||
             (event.windows_key_code >= 'A' && event.windows_key_code <= 'Z')) {
    const bool shift = event.modifiers & EVENTFLAG_SHIFT_DOWN;
    typed = event.windows_key_code;
    if (typed >= 'A' && !shift) typed += 'a' - 'A';
  }
  if (typed) facts.key = Utf16ToUtf8(static_cast<char16_t>(typed));
  facts.code = TypingKeyCode(event.windows_key_code);
  return facts;
}

// What a character event types: nothing for control characters (Tab,
// Escape and Backspace act as their keys on key-down) and for shortcuts;
// Enter types a line break, as the keyboard does, with Control a line feed.
std::string TypedText(const KeyInput& event) {
  const char16_t c = event.character;
  if (c == '\r') return (event.modifiers & EVENTFLAG_CONTROL_DOWN) ? "\n" : "\r";
  if (c < 0x20 || c == 0x7f) return "";
  if (event.modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN | EVENTFLAG_COMMAND_DOWN)) {
    return "";
  }
  return Utf16ToUtf8(c);
}

// The DevTools drag events that give the page a phase of a drag. DevTools
// has no drag leave: its cancel ends the drag as the page's own drag
// source would, and the element under the drag never hears of it (a
// drop zone's highlight would stay on). A move to a point off the page
// makes Chromium leave the element, as when the pointer leaves the
// window; the cancel then ends the drag.
struct DragEventStep {
  const char* type;
  bool off_page;
};
const std::vector<DragEventStep>& DragEventSteps(DragPhase phase) {
  static const std::vector<DragEventStep> kEnter = {{"dragEnter", false}};
  static const std::vector<DragEventStep> kOver = {{"dragOver", false}};
  static const std::vector<DragEventStep> kDrop = {{"drop", false}};
  static const std::vector<DragEventStep> kLeave = {{"dragOver", true}, {"dragCancel", true}};
  switch (phase) {
    case DragPhase::kEnter:
      return kEnter;
    case DragPhase::kOver:
      return kOver;
    case DragPhase::kDrop:
      return kDrop;
    case DragPhase::kLeave:
      break;
  }
  return kLeave;
}

// A point no page covers: left of and above its top-left corner.
constexpr int kOffPage = -1;

// The page's answer to the last dragenter or dragover, taken once: null
// when none reached the main frame's window since the last reading.
constexpr char kReadDragAnswer[] =
    "(() => { const event = globalThis.__lwvDragEvent; globalThis.__lwvDragEvent = null;"
    " return event ? {prevented: event.defaultPrevented,"
    " effect: event.dataTransfer ? event.dataTransfer.dropEffect : ''} : null; })()";

uint32_t DragAnswerOf(bool ok, const Json& result, uint32_t allowed) {
  const Json& value = ObjectMember(ObjectMember(result, "result"), "value");
  if (!ok || value.empty()) return DRAG_OPERATION_NONE;
  return PageDragOperation(BoolMember(value, "prevented"), StringMember(value, "effect"), allowed);
}

}  // namespace

int WindowsKeyCodeOfTypingKey(unsigned long unshifted_keysym) {
  if (unshifted_keysym >= 'a' && unshifted_keysym <= 'z') {
    return static_cast<int>(unshifted_keysym - 'a' + 'A');
  }
  if (unshifted_keysym >= '0' && unshifted_keysym <= '9') return static_cast<int>(unshifted_keysym);
  for (const TypingKey& typing : kPunctuationKeys) {
    if (static_cast<unsigned char>(typing.unshifted) == unshifted_keysym) {
      return typing.windows_key_code;
    }
  }
  return 0;
}

void ChromiumEngine::SendDragEvent(BrowserId browser, DragPhase phase, int x, int y,
                                   const DragInput& input,
                                   std::function<void(uint32_t operation)> answered) {
  if (PostedToSequence(&ChromiumEngine::SendDragEvent, browser, phase, x, y, input, answered)) {
    return;
  }
  on_sequence_.AssertCurrent();
  std::weak_ptr<ChromiumEngine> engine = weak();
  QueueDragStep(browser, phase, answered, [engine, browser, phase, x, y, input,
                                           answered](std::function<void()> done) {
    // A step runs on the sequence (RunDragStep).
    auto self = engine.lock();
    if (!self) {
      answered(DRAG_OPERATION_NONE);
      return done();
    }
    self->on_sequence_.AssertCurrent();
    std::shared_ptr<Instance> instance;
    std::string session;
    std::string main_frame;
    if (!self->PageSession(browser, &instance, &session, [&](Page& page) {
          auto main = page.frames.find(page.spec.main_frame);
          if (main == page.frames.end()) return false;
          main_frame = main->second.cdp_id;
          return true;
        })) {
      answered(DRAG_OPERATION_NONE);
      return done();
    }
    Json items = Json::array();
    if (!input.text.empty()) items.push_back({{"mimeType", "text/plain"}, {"data", input.text}});
    // DevTools carries one address, as a link dragged in a browser is one;
    // the text has them all.
    if (!input.links.empty()) {
      items.push_back({{"mimeType", "text/uri-list"}, {"data", input.links.front()}});
    }
    Json data = {{"items", items},
                 {"dragOperationsMask",
                  TranslateFlags(input.allowed_operations, kDragOperationBits)}};
    if (!input.file_paths.empty()) data["files"] = input.file_paths;
    for (const DragEventStep& step : DragEventSteps(phase)) {
      self->SendTo(instance.get(), session, "Input.dispatchDragEvent",
                   {{"type", step.type},
                    {"x", step.off_page ? kOffPage : x},
                    {"y", step.off_page ? kOffPage : y},
                    {"data", data}});
    }
    if (phase != DragPhase::kEnter && phase != DragPhase::kOver) {
      answered(DRAG_OPERATION_NONE);
      return done();
    }
    // Commands of a session run in order, and DevTools answers a drag
    // event once the page has handled it: the world's context is asked for
    // then (the document may have changed) and read.
    const uint32_t allowed = input.allowed_operations;
    // However the reading ends (Chromium gone, its answer dropped), the
    // next step goes.
    auto finished = std::make_shared<OnceReply<>>(std::move(done), "the drag step");
    self->SendTo(
        instance.get(), session, "Page.createIsolatedWorld",
        {{"frameId", main_frame}, {"worldName", kDragAnswerWorld}},
        [engine, instance, session, allowed, answered, finished](bool ok, const Json& result) {
          auto self = engine.lock();
          const int64_t context = IntMember(result, "executionContextId");
          if (!self || !ok || !context) {
            answered(DRAG_OPERATION_NONE);
            return (*finished)();
          }
          self->SendTo(instance.get(), session, "Runtime.evaluate",
                       {{"expression", kReadDragAnswer},
                        {"contextId", context},
                        {"returnByValue", true}},
                       [allowed, answered, finished](bool ok, const Json& result) {
                         answered(DragAnswerOf(ok, result, allowed));
                         (*finished)();
                       });
        });
  });
}

void ChromiumEngine::QueueDragStep(BrowserId browser, DragPhase phase,
                                   std::function<void(uint32_t operation)> answered,
                                   DragStep step) {
  auto line = drag_lines_.find(browser);
  if (line == drag_lines_.end()) {
    drag_lines_[browser];  // a step is under way
    RunDragStep(browser, std::move(step));
    return;
  }
  std::deque<WaitingDragStep>& waiting = line->second;
  if (phase == DragPhase::kEnter || phase == DragPhase::kLeave) {
    // The drag that ends here (it leaves, or a new one enters) has no use
    // for its moves still waiting, nor for its enter when the page never
    // had it; their answers would be stale. Dropping them leaves waiting
    // at most the end of the drag before and the current drag's steps,
    // however fast another program makes drags come and go while the page
    // is busy (each step holds the drag's data, up to megabytes).
    bool enter_dropped = false;
    while (!waiting.empty() && !enter_dropped) {
      const DragPhase last = waiting.back().phase;
      if (last == DragPhase::kLeave || last == DragPhase::kDrop) break;
      enter_dropped = last == DragPhase::kEnter;
      waiting.back().answered(DRAG_OPERATION_NONE);
      waiting.pop_back();
    }
    // The page never saw the drag enter: it has nothing to leave.
    if (phase == DragPhase::kLeave && enter_dropped) return answered(DRAG_OPERATION_NONE);
  }
  waiting.push_back({phase, std::move(answered), std::move(step)});
}

void ChromiumEngine::RunDragStep(BrowserId browser, DragStep step) {
  step(SequenceBound([this, browser] {
    on_sequence_.AssertCurrent();
    RunNextDragStep(browser);
  }));
}

void ChromiumEngine::RunNextDragStep(BrowserId browser) {
  auto line = drag_lines_.find(browser);
  if (line == drag_lines_.end()) return;
  if (line->second.empty()) {
    drag_lines_.erase(line);
    return;
  }
  DragStep next = std::move(line->second.front().step);
  line->second.pop_front();
  RunDragStep(browser, std::move(next));
}

std::string DragAnswerScript() {
  // The dropEffect an event starts with, by the effectAllowed Chromium
  // gives it from the operations the source offers.
  return "(() => {"
         " const initial = {none: 'none', link: 'link', linkMove: 'link', move: 'move'};"
         " const keep = (event) => {"
         "  const transfer = event.dataTransfer;"
         "  if (transfer) transfer.dropEffect = initial[transfer.effectAllowed] || 'copy';"
         "  globalThis.__lwvDragEvent = event;"
         " };"
         " addEventListener('dragenter', keep, true);"
         " addEventListener('dragover', keep, true);"
         "})();";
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
  if (PostedToSequence(&ChromiumEngine::SendMouseClick, browser, event, button, mouse_up,
                       click_count)) {
    return;
  }
  on_sequence_.AssertCurrent();
  DispatchMouse(browser, mouse_up ? "mouseReleased" : "mousePressed", event, ButtonName(button),
                std::max(click_count, 1), 0, 0);
}

void ChromiumEngine::SendMouseMove(BrowserId browser, const MouseInput& event, bool mouse_leave) {
  if (PostedToSequence(&ChromiumEngine::SendMouseMove, browser, event, mouse_leave)) return;
  on_sequence_.AssertCurrent();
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
  if (PostedToSequence(&ChromiumEngine::SendMouseWheel, browser, event, delta_x, delta_y)) return;
  on_sequence_.AssertCurrent();
  // The layer's deltas follow the wheel (up is positive); the page's
  // scroll deltas follow the content.
  DispatchMouse(browser, "mouseWheel", event, "none", 0, -delta_x, -delta_y);
}

void ChromiumEngine::SendKey(BrowserId browser, const KeyInput& event) {
  SendKeyThen(browser, event, nullptr);
}

void ChromiumEngine::SendKeyThen(BrowserId browser, const KeyInput& event,
                                 std::function<void()> handled) {
  if (PostedToSequence(&ChromiumEngine::SendKeyThen, browser, event, std::move(handled))) return;
  on_sequence_.AssertCurrent();
  auto done = [handled] {
    if (handled) handled();
  };
  std::string type;
  std::string text;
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
      text = TypedText(event);
      // A key that types nothing makes no character event.
      if (text.empty()) return done();
      break;
  }
  std::shared_ptr<Instance> instance;
  std::string session;
  if (!PageSession(browser, &instance, &session)) return done();
  const KeyFacts facts = DescribeKey(event);
  // A modifier key is down in its own key-down and up in its key-up.
  uint32_t modifiers = event.modifiers;
  if (event.type == KEYEVENT_KEYUP) {
    modifiers &= ~facts.modifier_flag;
  } else {
    modifiers |= facts.modifier_flag;
  }
  // Without a native key code Chromium hands the key to the page alone:
  // none of its own shortcuts acts on it, before the page or after.
  Json params = {{"type", type},
                 {"modifiers", TranslateFlags(modifiers, kModifierBits)},
                 {"key", facts.key},
                 {"code", facts.code},
                 {"windowsVirtualKeyCode", facts.windows_key_code},
                 {"location", facts.location},
                 {"autoRepeat", false},
                 {"isKeypad", false},
                 {"isSystemKey", event.is_system_key}};
  if (!text.empty()) {
    params["text"] = text;
    params["unmodifiedText"] = text;
  }
  // DevTools answers once the page has handled the key.
  SendTo(instance.get(), session, "Input.dispatchKeyEvent", params,
         [done](bool, const Json&) { done(); });
}

}  // namespace cef_runtime
