/*
 * Plays single input steps against the main browser's host: pauses, mouse presses and releases,
 * pointer moves, wheel turns and key events, each through one Perform call on the script thread.
 * Mouse actions share a process-wide last position and held-button flag kept in atomics. A click
 * or wheel turn first sends an unscaled step move to its point unless the pointer is already
 * there, and that move pauses through the outer action's SleepMs. Actions aimed at a control first
 * ask the web application for its rectangle over synchronous IPC, retrying on timeouts or empty
 * rectangles, and only then convert the point.
 */
#include "shell/automation/browser_actions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "shell/automation/playback_interrupt.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace automation {

using cef_objects::SkarnCefClient;
using cef_objects::SynchronousIPCMessage;

namespace {

// Marks a coordinate of the last mouse position as unknown; ResetMouseState sets both coordinates
// to it, and every sent mouse event replaces both.
constexpr int kUnknownPosition = -1;
// Pause after each intermediate point of a move: with at most 12 steps, a long move sends 11
// intermediate points, so it spends 880 ms in these pauses plus kAfterMoveMs.
constexpr int kMoveStepMs = 80;
constexpr int kMaxMoveSteps = 12;
constexpr int kAfterMoveMs = 200;
constexpr int kAfterClickMs = 100;
constexpr int kAfterReleaseMs = 200;
constexpr int kAfterWheelMs = 20;
constexpr int kAfterKeyMs = 20;
// Five retries mean six attempts; with the one-second delay, a lookup that never finds its control
// pauses five seconds in all, plus each exchange's own wait.
constexpr int kDefaultLookupRetries = 5;
constexpr int kDefaultLookupRetryDelayMs = 1000;

// The process-wide mouse state. Only one script plays at a time, but
// scripts follow each other on different threads, so the values are
// atomic rather than guarded by the player's own ordering.
std::atomic<int> g_last_x{kUnknownPosition};
std::atomic<int> g_last_y{kUnknownPosition};
// Set by a press and cleared by a release; every move ORs it into its modifiers, so moves between
// the two drag.
std::atomic<int> g_held_button_flag{0};

bool IsLastPositionKnown() {
  return g_last_x.load() != kUnknownPosition && g_last_y.load() != kUnknownPosition;
}

bool IsLastPosition(int x, int y) { return x == g_last_x.load() && y == g_last_y.load(); }

void SetLastPosition(int x, int y) {
  g_last_x = x;
  g_last_y = y;
}

// A script point in browser coordinates.
void ToBrowserCoordinates(int x, int y, double zoom, int toolbar, int* out_x, int* out_y) {
  *out_x = TruncateToInt(static_cast<double>(x) * zoom);
  *out_y = TruncateToInt((static_cast<double>(y) + toolbar) * zoom);
}

// The event's point in browser coordinates: the last mouse position as it
// is for (-2, -2) where that stands for it, else the script point
// converted. False, with `error` logged, when the last position is needed
// but unknown.
bool ResolvePoint(CefMouseEvent* event, bool current_allowed, double zoom, int toolbar,
                  const char* error) {
  // (-2, -2) is taken as the current position only when both coordinates are -2 and the caller
  // allows it; a press passes false, so its (-2, -2) is converted like any other point.
  if (current_allowed && event->x == kCurrentMousePosition &&
      event->y == kCurrentMousePosition) {
    if (!IsLastPositionKnown()) {
      LOG(ERROR) << "Automation: " << error
                 << " The current mouse position has not been initialized.";
      return false;
    }
    // The stored position is already in browser coordinates, so it is not scaled again.
    GetLastMousePosition(&event->x, &event->y);
    return true;
  }
  // The toolbar height is added before scaling: zoom 1.5 and toolbar 20 turn (10, 10) into (15,
  // 45).
  ToBrowserCoordinates(event->x, event->y, zoom, toolbar, &event->x, &event->y);
  return true;
}

// The main browser's host, or null when the client or the browser is gone.
CefRefPtr<CefBrowserHost> GetHost(const CefRefPtr<SkarnCefClient>& client) {
  // Each mouse and key Perform returns false through this null without sending anything.
  if (!client) return nullptr;
  CefRefPtr<CefBrowser> browser = client->GetMainBrowser();
  return browser ? browser->GetHost() : nullptr;
}

// Where inside a control of `size` pixels an offset points.
int OffsetInControl(int offset, int size) {
  // This check must come before the one below, or -1 would map to 0. For a width of 40, -1 gives
  // 20, 0 or -5 gives 0, 15 gives 15 and 100 gives 40.
  if (offset == kControlCentre) return size / 2;
  if (offset < 1) return 0;
  return std::min(offset, size);
}

// The move a click or wheel action makes on its way. Its point is in
// browser coordinates already, and it pauses through the outer action, so
// that whoever replaced the outer action's pauses sees these too.
class StepMoveAction : public MouseMoveAction {
 public:
  // Never relative and with no control id, so LookUpTarget does nothing; unscaled makes Perform
  // use zoom 1 and toolbar 0 on a point that is already converted.
  StepMoveAction(BrowserActionBase* outer, int x, int y, uint32_t modifiers)
      : MouseMoveAction(x, y, false, modifiers), outer_(outer) {
    set_unscaled(true);
  }
  // Forwarding lets an override of the outer action's SleepMs see the step pauses as well.
  void SleepMs(int ms) override { outer_->SleepMs(ms); }

 private:
  BrowserActionBase* const outer_;
};

// Sends the intermediate points from the last known position to (x, y) and records (x, y) as the
// new last position.
bool MoveOnTheWay(BrowserActionBase* outer, const CefRefPtr<SkarnCefClient>& client, int x,
                  int y, uint32_t modifiers) {
  StepMoveAction move(outer, x, y, modifiers);
  return move.Perform(client);
}

}  // namespace

// ---- Shared helpers ----

int TruncateToInt(double value) {
  // Without this check, std::max(NaN, low) returns NaN, and converting NaN to int is undefined.
  if (std::isnan(value)) return 0;
  const double low = std::numeric_limits<int>::min();
  const double high = std::numeric_limits<int>::max();
  // For example 3.9 gives 3, -3.9 gives -3 and 1e12 gives the largest int.
  return static_cast<int>(std::min(std::max(value, low), high));
}

bool ReadControlRect(CefRefPtr<CefProcessMessage> reply, int rect[4]) {
  // Cleared first, so a false return or an argument that is not a number leaves 0, which
  // LookupControl reads as an empty rectangle.
  std::fill(rect, rect + 4, 0);
  CefRefPtr<CefListValue> args = reply && reply->IsValid() ? reply->GetArgumentList() : nullptr;
  // Argument 0 is not read here; the rectangle occupies arguments 1 to 4, so at least five are
  // needed.
  if (!args || args->GetSize() < 5) return false;
  for (size_t i = 0; i < 4; ++i) {
    switch (args->GetType(i + 1)) {
      case VTYPE_INT:
        rect[i] = args->GetInt(i + 1);
        break;
      case VTYPE_DOUBLE:
        rect[i] = TruncateToInt(args->GetDouble(i + 1));
        break;
      default:
        break;
    }
  }
  // True even when some of the four arguments were of another type and stayed 0.
  return true;
}

// ---- Process-wide state ----

void GetLastMousePosition(int* x, int* y) {
  // Null out-pointers are skipped; the values are -1 while the position is unknown.
  if (x) *x = g_last_x.load();
  if (y) *y = g_last_y.load();
}

int GetHeldButtonFlag() { return g_held_button_flag.load(); }

void ResetMouseState() {
  SetLastPosition(kUnknownPosition, kUnknownPosition);
  g_held_button_flag = 0;
}

// ---- BrowserActionBase, SleepAction ----

void BrowserActionBase::SleepMs(int ms) { PlaybackInterrupt::SleepOnThisThread(ms); }

// The client is not used, so a pause succeeds even with a null client.
bool SleepAction::Perform(CefRefPtr<SkarnCefClient> /*client*/) {
  SleepMs(ms_);
  return true;
}

// ---- ControlLookupAction ----

ControlLookupAction::ControlLookupAction(int x, int y, uint32_t modifiers) {
  // No control id, so LookUpTarget returns at once and the point stays as given.
  event_.x = x;
  event_.y = y;
  event_.modifiers = modifiers;
}

ControlLookupAction::ControlLookupAction(const std::string& control_id, int offset_x,
                                         int offset_y, uint32_t modifiers)
    : control_id_(control_id),
      offset_{offset_x, offset_y},
      retries_(kDefaultLookupRetries),
      retry_delay_ms_(kDefaultLookupRetryDelayMs) {
  event_.modifiers = modifiers;
}

bool ControlLookupAction::LookupControl(CefRefPtr<SkarnCefClient> client, int point[2]) {
  // The null point is checked before the caller's array is written.
  if (!client || !point || control_id_.empty()) {
    LOG(ERROR) << "Automation: Invalid ControlLookupAction properties";
    return false;
  }
  LOG(INFO) << "Automation: Control location lookup started for " << control_id_;
  // Retries of 5 give 6 attempts; a negative retry count still makes one attempt.
  const int attempts = std::max(retries_ + 1, 1);
  int rect[4] = {0, 0, 0, 0};  // left, top, width, height
  bool found = false;
  // An interrupt stops the loop between attempts; one that arrives before the first attempt leaves
  // found false, so the lookup fails.
  for (int attempt = 1;
       attempt <= attempts && !found && !PlaybackInterrupt::InterruptedOnThisThread(); ++attempt) {
    CefRefPtr<CefProcessMessage> request = client->CreateProcessMessage("initiateControlLookup");
    request->GetArgumentList()->SetString(0, control_id_);
    // Each attempt builds a fresh request; the timeout is only overridden when positive, otherwise
    // the message keeps its own.
    SynchronousIPCMessage message(request);
    if (timeout_ms_ > 0) message.set_timeout_ms(timeout_ms_);
    PlaybackInterrupt::ExchangeOnThisThread(client, &message);

    if (!message.replied()) {
      LOG(WARNING) << "Automation:   Control location lookup timed out";
    } else {
      // A reply that is not a valid message, or lacks the rectangle, is an
      // empty answer: the attempt fails and may be retried.
      if (!ReadControlRect(message.reply(), rect)) {
        LOG(ERROR) << "Automation: Control location lookup response did not contain the "
                      "correct arguments.";
      }
      // Only a zero width or height counts as empty, so negative sizes count as found.
      found = rect[2] != 0 && rect[3] != 0;
      if (!found) LOG(WARNING) << "Automation:   Control location lookup returned an empty rect";
    }
    // There is no delay after the last attempt, so the default six attempts pause five times.
    if (!found && attempt < attempts) {
      LOG(WARNING) << "Automation:    Control location lookup being retried for " << control_id_;
      if (retry_delay_ms_ > 0) SleepMs(retry_delay_ms_);
    }
  }
  if (!found) {
    LOG(ERROR) << "Automation: Control location lookup failed for id " << control_id_
               << ". No control found.";
    return false;
  }
  LOG(INFO) << "Automation: Control location lookup returned left=" << rect[0]
            << " top=" << rect[1] << " width=" << rect[2] << " height=" << rect[3];
  // For left 100, top 50, width 40, height 20 and offsets of -1, the point is (120, 60).
  point[0] = rect[0] + OffsetInControl(offset_[0], rect[2]);
  point[1] = rect[1] + OffsetInControl(offset_[1], rect[3]);
  return true;
}

bool ControlLookupAction::LookUpTarget(CefRefPtr<SkarnCefClient> client, int* toolbar) {
  if (control_id_.empty()) return true;
  int point[2];
  if (!LookupControl(client, point)) return false;
  event_.x = point[0];
  event_.y = point[1];
  // The control's rectangle is in page coordinates already.
  *toolbar = 0;
  return true;
}

// ---- MouseClickAction ----

MouseClickAction::MouseClickAction(int x, int y, int button, int type, int click_count,
                                   uint32_t modifiers)
    : ControlLookupAction(x, y, modifiers),
      button_(button),
      type_(type),
      click_count_(click_count) {}

MouseClickAction::MouseClickAction(const std::string& control_id, int offset_x, int offset_y,
                                   int button, int type, int click_count, uint32_t modifiers)
    : ControlLookupAction(control_id, offset_x, offset_y, modifiers),
      button_(button),
      type_(type),
      click_count_(click_count) {
  // Until the lookup overwrites it.
  event_.x = offset_x;
  event_.y = offset_y;
}

bool MouseClickAction::Perform(CefRefPtr<SkarnCefClient> client) {
  // Zoom and toolbar are read before the lookup so that a control lookup can zero the toolbar
  // height.
  CefRefPtr<CefBrowserHost> host = GetHost(client);
  if (!host) return false;
  const double zoom = client->GetZoomFactor();
  int toolbar = client->GetDevToolbarHeight();
  if (!LookUpTarget(client, &toolbar)) return false;

  // Only a release may stand at the current position.
  if (!ResolvePoint(&event_, type_ == kRelease, zoom, toolbar,
                    "Cannot mouse up at current mouse position.")) {
    return false;
  }

  // The step move starts from the last position, so its intermediate points trace the way from
  // there to the target.
  if (move_first_ == 1 && !IsLastPosition(event_.x, event_.y) &&
      !MoveOnTheWay(this, client, event_.x, event_.y, event_.modifiers)) {
    return false;
  }

  const int button_flag = GetMouseButtonFlag(static_cast<unsigned>(button_));
  // Only a press carries its own button flag; the release event goes out without it.
  if (type_ == kPress) event_.modifiers |= static_cast<uint32_t>(button_flag);
  // button_ is passed on unchanged as CEF's button type.
  host->SendMouseClickEvent(event_, static_cast<CefBrowserHost::MouseButtonType>(button_),
                            type_ == kRelease, click_count_);
  SetLastPosition(event_.x, event_.y);

  if (type_ == kRelease) {
    // The flag is cleared before the settle move, so that move carries no drag flag. Since the
    // position already equals the point, it sends one move event and pauses 200 ms: a release
    // pauses 500 ms in all.
    g_held_button_flag = 0;
    if (!MoveOnTheWay(this, client, event_.x, event_.y, event_.modifiers)) return false;
    SleepMs(kAfterReleaseMs);
  } else {
    // Every type other than a release records the button as held.
    g_held_button_flag = button_flag;
  }
  SleepMs(kAfterClickMs);
  return true;
}

// ---- MouseMoveAction ----

MouseMoveAction::MouseMoveAction(int x, int y, bool relative, uint32_t modifiers)
    : ControlLookupAction(x, y, modifiers), relative_(relative ? 1 : 0) {}

MouseMoveAction::MouseMoveAction(const std::string& control_id, int offset_x, int offset_y,
                                 uint32_t modifiers)
    : ControlLookupAction(control_id, offset_x, offset_y, modifiers) {}

bool MouseMoveAction::Perform(CefRefPtr<SkarnCefClient> client) {
  CefRefPtr<CefBrowserHost> host = GetHost(client);
  if (!host) return false;
  // A relative move needs a known position to add to.
  if (relative_ == 1 && !IsLastPositionKnown()) {
    LOG(ERROR) << "Automation: The first mouse move cannot be relative.";
    return false;
  }
  // Unscaled moves take zoom 1 and no toolbar; lookups may still zero the toolbar below.
  const double zoom = unscaled_ ? 1.0 : client->GetZoomFactor();
  int toolbar = unscaled_ ? 0 : client->GetDevToolbarHeight();
  if (!LookUpTarget(client, &toolbar)) return false;

  int last_x = 0;
  int last_y = 0;
  // The position is read once, before the new one is recorded; it is -1 when unknown and is then
  // used by neither branch below.
  GetLastMousePosition(&last_x, &last_y);
  if (relative_ == 1) {
    // Relative moves scale only the distance and ignore the toolbar: at zoom 2 from (100, 100), a
    // move by (5, -3) ends at (110, 94).
    event_.x = TruncateToInt(event_.x * zoom + last_x);
    event_.y = TruncateToInt(event_.y * zoom + last_y);
  } else {
    ToBrowserCoordinates(event_.x, event_.y, zoom, toolbar, &event_.x, &event_.y);
  }
  // Between a press and its release every move drags.
  event_.modifiers |= static_cast<uint32_t>(g_held_button_flag.load());

  // The first move after an unknown position jumps straight to its target.
  if (IsLastPositionKnown()) {
    const double dx = static_cast<double>(event_.x) - last_x;
    const double dy = static_cast<double>(event_.y) - last_y;
    // The distance is truncated, so a move shorter than 2 pixels sends only the final event.
    const int distance = TruncateToInt(std::sqrt(dx * dx + dy * dy));
    if (distance >= 2) {
      // Steps are capped at 12 and k runs to steps - 1: a move of 5 pixels sends 4 intermediate
      // points, a longer one at most 11. From (0, 0) to (30, 40), the distance is 50 and the first
      // point is (3, 3).
      const int steps = std::min(distance, kMaxMoveSteps);
      for (int k = 1; k < steps; ++k) {
        const double part = static_cast<double>(k) / steps;
        CefMouseEvent step = event_;
        // Adding 0.5 before truncating rounds a positive part to the nearest pixel.
        step.x = last_x + TruncateToInt(part * dx + 0.5);
        step.y = last_y + TruncateToInt(part * dy + 0.5);
        host->SendMouseMoveEvent(step, false);
        SleepMs(kMoveStepMs);
      }
    }
  }
  // The final event goes to the exact target, whatever the rounding of the intermediate points.
  host->SendMouseMoveEvent(event_, false);
  SetLastPosition(event_.x, event_.y);
  SleepMs(kAfterMoveMs);
  return true;
}

// ---- MouseWheelAction ----

MouseWheelAction::MouseWheelAction(int x, int y, int delta_x, int delta_y, uint32_t modifiers)
    : delta_{delta_x, delta_y} {
  event_.x = x;
  event_.y = y;
  event_.modifiers = modifiers;
}

bool MouseWheelAction::Perform(CefRefPtr<SkarnCefClient> client) {
  CefRefPtr<CefBrowserHost> host = GetHost(client);
  if (!host) return false;
  // A wheel turn has no control lookup and may stand at the current position.
  if (!ResolvePoint(&event_, true, client->GetZoomFactor(), client->GetDevToolbarHeight(),
                    "Cannot MouseWheel at current mouse position.")) {
    return false;
  }
  // Unlike a click, a wheel turn always moves to its point first when the pointer is elsewhere.
  if (!IsLastPosition(event_.x, event_.y) &&
      !MoveOnTheWay(this, client, event_.x, event_.y, event_.modifiers)) {
    return false;
  }
  // The deltas are sent as given, without zoom scaling.
  host->SendMouseWheelEvent(event_, delta_[0], delta_[1]);
  SetLastPosition(event_.x, event_.y);
  SleepMs(kAfterWheelMs);
  return true;
}

// ---- KeyboardAction ----

KeyboardAction::KeyboardAction(int type, char character, int modifiers)
    : type_(type), character_(character), modifiers_(modifiers), key_code_(LWV_KEY_NONE) {}

KeyboardAction::KeyboardAction(int type, LwvKeyCode key_code, int modifiers)
    : type_(type), character_(0), modifiers_(modifiers), key_code_(key_code) {}

CefKeyEvent KeyboardAction::BuildKeyEvent() const {
  CefKeyEvent event;
  event.modifiers = static_cast<uint32_t>(modifiers_);
  // Any type that is neither down nor up becomes a character event.
  switch (type_) {
    case LWV_KEY_ACTION_DOWN:
      event.type = KEYEVENT_RAWKEYDOWN;
      break;
    case LWV_KEY_ACTION_UP:
      event.type = KEYEVENT_KEYUP;
      break;
    default:
      event.type = KEYEVENT_CHAR;
      break;
  }
  if (key_code_ != LWV_KEY_NONE) {
    event.windows_key_code = GetVirtualKeyCodeForKey(key_code_);
    event.native_key_code = GetKeysymForKey(key_code_);
    // A character event for a named key uses its virtual key code as native code and as character
    // alike.
    if (type_ == LWV_KEY_ACTION_CHARACTER) {
      event.native_key_code = event.windows_key_code;
      event.character = static_cast<char16_t>(event.windows_key_code);
      event.unmodified_character = event.character;
    }
    return event;
  }
  bool shift_needed = false;
  const int virtual_key = KeyboardCodeForLwvChar(character_, &shift_needed);
  // The shift flag is added when the character needs it, even if the script gave no modifiers.
  if (shift_needed) event.modifiers |= EVENTFLAG_SHIFT_DOWN;
  const int keysym =
      KeysymForKeyboardCode(virtual_key, shift_needed || (modifiers_ & EVENTFLAG_SHIFT_DOWN));
  event.native_key_code = keysym;
  event.windows_key_code = virtual_key;
  event.character = static_cast<char16_t>(keysym);
  event.unmodified_character = event.character;
  return event;
}

bool KeyboardAction::Perform(CefRefPtr<SkarnCefClient> client) {
  CefRefPtr<CefBrowserHost> host = GetHost(client);
  if (!host) return false;
  host->SendKeyEvent(BuildKeyEvent());
  // Each key event pauses 20 ms, so a typed character with down, character and up takes 60 ms.
  SleepMs(kAfterKeyMs);
  return true;
}

}  // namespace automation
}  // namespace lwv_shell
