#include "shell/automation/script_recorder.h"

#include <set>
#include <utility>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/os_keyboard_utils.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/utils.h"
#include "shell/linux/x11_input_monitor.h"

namespace lwv_shell {
namespace automation {

using cef_objects::SynchronousIPCMessage;

namespace {

// Script coordinates of a browser coordinate: the zoom taken out.
int Unzoom(int value, double zoom) { return TruncateToInt(zoom > 0 ? value / zoom : value); }

bool IsKeyEvent(const RecordedEvent& event) {
  return event.kind == RecordedEvent::kKeyCharacter || event.kind == RecordedEvent::kKeyCode;
}

bool IsSameKey(const RecordedEvent& a, const RecordedEvent& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == RecordedEvent::kKeyCharacter) return a.character == b.character;
  if (a.kind == RecordedEvent::kKeyCode) return a.key_code == b.key_code;
  return false;
}

bool IsKeyAction(const RecordedEvent& event, int action) {
  return IsKeyEvent(event) && event.key_action == action;
}

bool IsFoldedModifierKey(const RecordedEvent& event) {
  return event.kind == RecordedEvent::kKeyCode &&
         (event.key_code == LWV_KEY_CONTROL || event.key_code == LWV_KEY_OPTION ||
          event.key_code == LWV_KEY_SHIFT);
}

RecordedEvent ScriptLine(const std::string& line) {
  RecordedEvent event;
  event.kind = RecordedEvent::kScriptLine;
  event.script_line = line;
  return event;
}

std::string QuotedCharacter(char character) { return std::string("'") + character + "'"; }

// ", <modifiers>" when the flags name any modifier; "" otherwise, so a
// flag without a script name (a held button) leaves no dangling comma.
std::string ModifierSuffix(int flags) {
  const std::string modifiers = ScriptRecorder::FormatModifiers(flags);
  return modifiers.empty() ? modifiers : ", " + modifiers;
}

// A key held long enough for the server to repeat it arrives as several
// downs before its up: only the first stays. One pass, as in MergePairs.
void RemoveKeyRepeats(std::vector<RecordedEvent>* events) {
  // The keys whose kept down has had no up yet, by kind and character or
  // key code.
  std::set<std::pair<int, int>> down;
  size_t kept = 0;
  for (size_t i = 0; i < events->size(); ++i) {
    RecordedEvent& event = (*events)[i];
    if (IsKeyEvent(event)) {
      const std::pair<int, int> key(
          event.kind, event.kind == RecordedEvent::kKeyCharacter ? event.character : event.key_code);
      if (event.key_action == LWV_KEY_ACTION_DOWN && !down.insert(key).second) continue;
      if (event.key_action == LWV_KEY_ACTION_UP) down.erase(key);
    }
    if (kept != i) (*events)[kept] = std::move(event);
    ++kept;
  }
  events->resize(kept);
}

// Control, option and shift become the modifiers of the events made while
// they are held; the command key stays a key of its own.
void FoldModifierKeys(std::vector<RecordedEvent>* events) {
  int held = 0;
  std::vector<RecordedEvent> kept;
  kept.reserve(events->size());
  for (RecordedEvent& event : *events) {
    if (IsFoldedModifierKey(event)) {
      const int flag = GetModifierFlagForKey(static_cast<unsigned>(event.key_code));
      if (event.key_action == LWV_KEY_ACTION_DOWN) held |= flag;
      if (event.key_action == LWV_KEY_ACTION_UP) held &= ~flag;
      continue;
    }
    const bool command_key =
        event.kind == RecordedEvent::kKeyCode && event.key_code == LWV_KEY_COMMAND;
    if (held != 0 && event.kind != RecordedEvent::kScriptLine && !command_key) {
      event.modifiers = held;
    }
    kept.push_back(std::move(event));
  }
  events->swap(kept);
}

// The line of a key's press, or "" when the key has no script name.
std::string KeyPressLine(const RecordedEvent& down) {
  if (down.kind == RecordedEvent::kKeyCharacter && down.character == 'y' &&
      down.modifiers == EVENTFLAG_CONTROL_DOWN) {
    // Control-Y is the application's redo; its menu item says so in scripts.
    return "SelectMenuItem(menu_edit|menu_edit_redo)";
  }
  std::string key;
  if (down.kind == RecordedEvent::kKeyCharacter) {
    key = QuotedCharacter(down.character);
  } else if (const char* name = GetKeyName(down.key_code)) {
    key = name;
  } else {
    return "";
  }
  return "KeyPress(" + key + ModifierSuffix(down.modifiers) + ")";
}

// The line of a key's down directly followed by its up, or "" when the two
// stay as they are.
std::string KeyPairLine(const RecordedEvent& down, const RecordedEvent& up) {
  if (!IsKeyAction(down, LWV_KEY_ACTION_DOWN) || !IsKeyAction(up, LWV_KEY_ACTION_UP) ||
      !IsSameKey(down, up)) {
    return "";
  }
  return KeyPressLine(down);
}

// Replaces each two neighbouring events that `pair_line` gives a line with
// that line, from the first event on; a pair left as it is leaves its second
// event to pair with the next. One pass, moving every event once, so a long
// recording composes in time linear in its length.
void MergePairs(std::vector<RecordedEvent>* events,
                std::string (*pair_line)(const RecordedEvent&, const RecordedEvent&)) {
  size_t kept = 0;
  size_t i = 0;
  while (i < events->size()) {
    const std::string line =
        i + 1 < events->size() ? pair_line((*events)[i], (*events)[i + 1]) : std::string();
    if (!line.empty()) {
      (*events)[kept] = ScriptLine(line);
      i += 2;
    } else {
      if (kept != i) (*events)[kept] = std::move((*events)[i]);
      ++i;
    }
    ++kept;
  }
  events->resize(kept);
}

// The line of a press and its release, or "" when the pair stays as it is.
std::string ClickLine(const RecordedEvent& press, const RecordedEvent& release) {
  const char* button = GetMouseButtonName(static_cast<unsigned>(press.button));
  if (!button) return "";
  const bool same_point = press.x == release.x && press.y == release.y;
  if (press.control_id.empty()) {
    std::string line;
    if (same_point) {
      line = std::string("MouseClick(") + button + ", " + std::to_string(press.x) + ", " +
             std::to_string(press.y);
    } else {
      line = std::string("MouseDrag(") + button + ", " + std::to_string(press.x) + ", " +
             std::to_string(press.y) + ", " + std::to_string(release.x) + ", " +
             std::to_string(release.y);
    }
    return line + ModifierSuffix(press.modifiers) + ")";
  }
  if (core::StartsWith(press.control_id.c_str(), "tool_", false)) {
    return "SelectTool(" + press.control_id + ")";
  }
  if (!same_point) return "";
  return std::string("MouseClickControl(") + button + ", " + press.control_id + ", " +
         std::to_string(press.x - press.control_left) + ", " +
         std::to_string(press.y - press.control_top) + ModifierSuffix(press.modifiers) + ")";
}

// The line of a press directly followed by its release, or "" when the two
// stay as they are.
std::string ClickPairLine(const RecordedEvent& press, const RecordedEvent& release) {
  if (press.kind != RecordedEvent::kMouseButton || press.release != 0 ||
      release.kind != RecordedEvent::kMouseButton || release.release == 0 ||
      press.button != release.button || press.control_id != release.control_id) {
    return "";
  }
  return ClickLine(press, release);
}

}  // namespace

ScriptRecorder::ScriptRecorder(CefRefPtr<cef_objects::SkarnCefClient> client)
    : client_(client) {}

ScriptRecorder::~ScriptRecorder() {
  if (monitor_) {
    monitor_->Stop();
    monitor_.reset();
    cef_runtime::MutexLock lock(&events_mutex_);
    events_.clear();
  }
}

// ---- InputReceiver ----

void ScriptRecorder::OnMouseButton(const CefPoint& point, int button, bool release,
                                   int modifiers, int count) {
  cef_runtime::MutexLock lock(&receiver_mutex_);
  const double zoom = client_ ? client_->GetZoomFactor() : 1.0;
  const int toolbar = client_ ? client_->GetDevToolbarHeight() : 0;
  const int y = Unzoom(point.y, zoom);
  if (y < toolbar) return;  // on the dev toolbar
  const int x = Unzoom(point.x, zoom);

  RecordedEvent event;
  event.kind = RecordedEvent::kMouseButton;
  event.button = button;
  event.release = release ? 1 : 0;
  event.modifiers = modifiers;
  event.count = count;
  if (GetAutomationIdFromPoint(x, y, &event)) {
    event.x = x;
    event.y = y;
  } else {
    event.x = x;
    event.y = y - toolbar;
  }
  AppendEvent(event);
}

void ScriptRecorder::OnMouseWheel(const CefPoint& point, int delta_x, int delta_y,
                                  int modifiers, int count) {
  cef_runtime::MutexLock lock(&receiver_mutex_);
  const double zoom = client_ ? client_->GetZoomFactor() : 1.0;
  const int toolbar = client_ ? client_->GetDevToolbarHeight() : 0;
  if (point.y <= toolbar) return;  // over the dev toolbar
  RecordedEvent event;
  event.kind = RecordedEvent::kMouseWheel;
  event.x = Unzoom(point.x, zoom);
  event.y = Unzoom(point.y, zoom) - toolbar;
  event.delta_x = delta_x;
  event.delta_y = delta_y;
  event.modifiers = modifiers;
  event.count = count;
  AppendEvent(event);
}

void ScriptRecorder::OnKeyChar(int action, char character, int modifiers, int count) {
  cef_runtime::MutexLock lock(&receiver_mutex_);
  RecordedEvent event;
  event.kind = RecordedEvent::kKeyCharacter;
  event.key_action = action;
  event.character = character;
  event.modifiers = modifiers;
  event.count = count;
  AppendEvent(event);
}

void ScriptRecorder::OnKeyCode(int action, int key_code, int modifiers, int count) {
  cef_runtime::MutexLock lock(&receiver_mutex_);
  RecordedEvent event;
  event.kind = RecordedEvent::kKeyCode;
  event.key_action = action;
  event.key_code = key_code;
  event.modifiers = modifiers;
  event.count = count;
  AppendEvent(event);
}

void ScriptRecorder::AppendEvent(const RecordedEvent& event) {
  cef_runtime::MutexLock lock(&events_mutex_);
  events_.push_back(event);
}

bool ScriptRecorder::GetAutomationIdFromPoint(int x, int y, RecordedEvent* event) {
  if (!client_) {
    LOG(ERROR) << "Automation: Invalid arguments for GetAutomationIdFromPoint";
    return false;
  }
  LOG(INFO) << "Automation: Automation ID lookup started for " << x << ", " << y;
  CefRefPtr<CefProcessMessage> request = client_->CreateProcessMessage("automationIdFromPoint");
  request->GetArgumentList()->SetInt(0, x);
  request->GetArgumentList()->SetInt(1, y);
  SynchronousIPCMessage message(request);
  message.set_timeout_ms(kLookupTimeoutMs);
  client_->ExchangeSynchronousMessage(&message);

  if (!message.replied()) {
    LOG(ERROR) << "Automation: Automation ID lookup timed out";
    return false;
  }
  CefRefPtr<CefProcessMessage> reply = message.reply();
  if (!reply || !reply->IsValid()) {
    LOG(ERROR) << "Automation: Invalid response message received during"
               << "automation ID lookup.";
    return false;
  }
  // A reply too short to hold the rectangle is as good as none.
  int rect[4];
  if (!ReadControlRect(reply, rect)) {
    LOG(ERROR) << "Automation: Automation ID lookup response did not contain"
               << "the correct arguments.";
    return false;
  }
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  const std::string id = args->GetType(0) == VTYPE_STRING ? args->GetString(0).ToString() : "";
  const int left = rect[0];
  const int top = rect[1];
  const int width = rect[2];
  const int height = rect[3];
  // An unnamed control cannot be found again when the script plays.
  if (id.empty() || width == 0 || height == 0) {
    LOG(ERROR) << "Automation: Automation ID lookup failed for id " << id;
    return false;
  }
  LOG(INFO) << "Automation: Automation ID lookup returned id=" << id << " left=" << left
            << " top=" << top << " width=" << width << " height=" << height;
  event->control_id = id;
  event->control_left = left;
  event->control_top = top;
  event->control_width = width;
  event->control_height = height;
  return true;
}

// ---- Recording ----

std::unique_ptr<InputMonitor> ScriptRecorder::CreateInputMonitor() {
  const cef_window_handle_t top_window = core::GetMainWindowHolder()->native_handle();
  if (top_window == 0) return nullptr;
  cef_window_handle_t browser_window = 0;
  if (client_) {
    if (CefRefPtr<CefBrowser> browser = client_->GetMainBrowser()) {
      browser_window = browser->GetHost()->GetWindowHandle();
    }
  }
  return std::unique_ptr<InputMonitor>(new X11InputMonitor(top_window, browser_window));
}

void ScriptRecorder::Output(const std::string& text) {
  if (text.empty() || !client_ || !client_->GetPlatformUtils()) return;
  client_->GetPlatformUtils()->CopyTextToClipboard(text.c_str());
}

void ScriptRecorder::Start() {
  if (monitor_) return;  // already recording
  monitor_ = CreateInputMonitor();
  if (monitor_ && !monitor_->Start(this)) monitor_.reset();
}

void ScriptRecorder::Stop() {
  if (!monitor_) return;
  // Without the lock: the monitor's thread may be waiting for it inside a
  // receiver method, and stopping the monitor waits for that thread.
  monitor_->Stop();
  monitor_.reset();
  std::vector<RecordedEvent> events;
  {
    cef_runtime::MutexLock lock(&events_mutex_);
    events.swap(events_);
  }
  if (events.empty()) return;
  Output(ComposeScript(std::move(events)));
}

std::vector<RecordedEvent> ScriptRecorder::GetEvents() {
  cef_runtime::MutexLock lock(&events_mutex_);
  return events_;
}

// ---- Composition ----

std::string ScriptRecorder::ComposeScript(std::vector<RecordedEvent> events) {
  if (events.size() > 1) {
    RemoveKeyRepeats(&events);
    FoldModifierKeys(&events);
    MergePairs(&events, &KeyPairLine);
    MergePairs(&events, &ClickPairLine);
  }
  std::string script;
  for (const RecordedEvent& event : events) script += FormatRecordedEvent(event) + "\n";
  return script;
}

std::string ScriptRecorder::FormatRecordedEvent(const RecordedEvent& event) {
  std::string text;
  switch (event.kind) {
    case RecordedEvent::kScriptLine:
      return event.script_line;
    case RecordedEvent::kMouseButton: {
      const char* button = GetMouseButtonName(static_cast<unsigned>(event.button));
      if (!button) return "";
      const bool on_control = !event.control_id.empty() && event.control_width != 0 &&
                              event.control_height != 0;
      text = std::string(GetMouseActionName(event.release != 0, on_control)) + "(" + button;
      if (on_control) {
        text += ", " + event.control_id + ", " + std::to_string(event.x - event.control_left) +
                ", " + std::to_string(event.y - event.control_top);
      } else {
        text += ", " + std::to_string(event.x) + ", " + std::to_string(event.y);
      }
      break;
    }
    case RecordedEvent::kMouseWheel:
      text = "MouseWheel(" + std::to_string(event.x) + ", " + std::to_string(event.y) + ", " +
             std::to_string(event.delta_x) + ", " + std::to_string(event.delta_y);
      break;
    case RecordedEvent::kKeyCharacter: {
      // A character event has no line of its own: its key's down and up do.
      const char* action = GetKeyActionName(event.key_action);
      if (!action) return "";
      text = std::string(action) + "(" + QuotedCharacter(event.character);
      break;
    }
    case RecordedEvent::kKeyCode: {
      // Nor has a key without a script name.
      const char* action = GetKeyActionName(event.key_action);
      const char* name = GetKeyName(event.key_code);
      if (!action || !name) return "";
      text = std::string(action) + "(" + name;
      break;
    }
    default:
      return "";
  }
  return text + ModifierSuffix(event.modifiers) + ")";
}

std::string ScriptRecorder::FormatModifiers(int flags) {
  std::string text;
  auto add = [&text](const char* name) {
    if (!text.empty()) text += '|';
    text += name;
  };
  if (flags & EVENTFLAG_SHIFT_DOWN) add("shift");
  if (flags & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_COMMAND_DOWN)) add("control_command");
  if (flags & EVENTFLAG_ALT_DOWN) add("alt");
  return text;
}

}  // namespace automation
}  // namespace lwv_shell
