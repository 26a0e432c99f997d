/*
 * Turns the argument text of each mouse command into mouse actions, appended to the command's list
 * through mutable_actions(); nothing is sent to the browser here. Arguments are split on commas,
 * and buttons, points, modifiers and control ids are read by the shared parsers of the command
 * base. The helpers in the anonymous namespace build the press and release actions, so commands
 * that share an argument form share their code. Every command whose parsing is shown here returns
 * false at the first piece that fails and adds its actions only after all pieces have parsed, so a
 * rejected command adds nothing.
 */
#include "shell/automation/mouse_commands.h"

#include <string>
#include <vector>

#include "shell/automation/browser_actions.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace automation {
namespace {

// Short names for the two click types, used as the `type` of every MouseClickAction built here.
constexpr int kPress = MouseClickAction::kPress;
constexpr int kRelease = MouseClickAction::kRelease;

// Builds a press or release at an absolute point, casting the int modifiers the parsers give to
// the uint32_t flags the action takes. The caller owns the returned action until it is placed in
// an action list.
MouseClickAction* ClickAt(const CefPoint& point, int button, int type, int click_count,
                          int modifiers) {
  return new MouseClickAction(point.x, point.y, button, type, click_count,
                              static_cast<uint32_t>(modifiers));
}

// A press and a release at one point.
bool AddClickActions(const char* arguments, BrowserActionList* actions, int click_count) {
  // Both actions carry the same click_count, so a double click is one press and one release with
  // count 2, not two pairs. The false last argument is the same one MouseDown passes, so the point
  // follows MouseDown's rules.
  int button = 0;
  CefPoint point;
  int modifiers = 0;
  if (!ParseMouseArguments(arguments, &button, &point, &modifiers, false)) return false;
  actions->emplace_back(ClickAt(point, button, kPress, click_count, modifiers));
  actions->emplace_back(ClickAt(point, button, kRelease, click_count, modifiers));
  return true;
}

// One press or release on a control.
bool AddControlButtonAction(const char* arguments, BrowserActionList* actions, int type) {
  // The click count is fixed at 1, and the id and offset from ParseControlArguments go into the
  // action unchanged.
  int button = 0;
  std::string id;
  CefPoint offset;
  int modifiers = 0;
  if (!ParseControlArguments(arguments, &button, &id, &offset, &modifiers)) return false;
  actions->emplace_back(new MouseClickAction(id, offset.x, offset.y, button, type, 1,
                                             static_cast<uint32_t>(modifiers)));
  return true;
}

// The commands below use this both to count the pieces and to read them, and they check the count
// before reading any piece.
std::vector<std::string> SplitArguments(const char* arguments) {
  std::vector<std::string> pieces;
  core::SplitString(arguments, ',', &pieces);
  return pieces;
}

// Integers from pieces[first] on, one per entry of `values`.
bool ParseIntegers(const std::vector<std::string>& pieces, size_t first, std::vector<int*> values) {
  // Fails once the pieces run out: with first at 1 and four values, at least five pieces are
  // needed. Values before the failing piece stay written, but every caller gives up on false.
  for (size_t i = 0; i < values.size(); ++i) {
    if (first + i >= pieces.size() || !ParseInteger(pieces[first + i].c_str(), values[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool MouseDown::ParseArguments(const char* arguments) {
  int button = 0;
  CefPoint point;
  int modifiers = 0;
  if (!ParseMouseArguments(arguments, &button, &point, &modifiers, false)) return false;
  mutable_actions()->emplace_back(ClickAt(point, button, kPress, 1, modifiers));
  return true;
}

bool MouseUp::ParseArguments(const char* arguments) {
  int button = 0;
  // Starts at the current position, so the one-piece form "button" releases wherever the pointer
  // is.
  CefPoint point(kCurrentMousePosition, kCurrentMousePosition);
  int modifiers = 0;
  // One piece means the button alone, and the whole argument text is read as the button name.
  if (SplitArguments(arguments).size() == 1) {
    if (!ParseButtonName(arguments, &button)) return false;
  } else {
    // Unlike MouseDown, this passes true, and only here is (-1, -1) mapped to the current
    // position; any other point is kept as parsed.
    if (!ParseMouseArguments(arguments, &button, &point, &modifiers, true)) return false;
    if (point.x == -1 && point.y == -1)
      point = CefPoint(kCurrentMousePosition, kCurrentMousePosition);
  }
  mutable_actions()->emplace_back(ClickAt(point, button, kRelease, 1, modifiers));
  return true;
}

bool MouseMove::ParseArguments(const char* arguments) {
  const std::vector<std::string> pieces = SplitArguments(arguments);
  // Two to four pieces: x and y, then an optional mode, then optional modifiers. Modifiers cannot
  // be given without a mode.
  if (pieces.size() < 2 || pieces.size() > 4) return false;
  int x = 0;
  int y = 0;
  if (!ParseIntegers(pieces, 0, {&x, &y})) return false;
  bool relative = false;
  if (pieces.size() >= 3) {
    // The mode is lower-cased and stripped of spaces, so " Relative" reads as relative. Any word
    // other than relative or absolute rejects the command, and a missing mode means absolute.
    std::string mode = core::ToLowerAscii(pieces[2].c_str());
    core::RemoveChar(&mode, ' ');
    if (mode == "relative") {
      relative = true;
    } else if (mode != "absolute") {
      return false;
    }
  }
  int modifiers = 0;
  if (pieces.size() == 4 && !ParseModifiers(pieces[3].c_str(), &modifiers)) return false;
  mutable_actions()->emplace_back(
      new MouseMoveAction(x, y, relative, static_cast<uint32_t>(modifiers)));
  return true;
}

bool MouseMoveToControl::ParseArguments(const char* arguments) {
  const std::vector<std::string> pieces = SplitArguments(arguments);
  if (pieces.empty() || pieces.size() > 4) return false;
  std::string id;
  if (!ParseControlId(pieces[0], &id)) return false;
  int offsets[2] = {kControlCentre, kControlCentre};
  // Only pieces 1 and 2 are offsets, and piece 3 holds the modifiers. An offset that is not given
  // stays at kControlCentre: "id, 5" gives an x offset of 5 and a y offset of kControlCentre.
  for (size_t i = 1; i < pieces.size() && i < 3; ++i) {
    if (!ParseInteger(pieces[i].c_str(), &offsets[i - 1])) return false;
  }
  int modifiers = 0;
  if (pieces.size() == 4 && !ParseModifiers(pieces[3].c_str(), &modifiers)) return false;
  mutable_actions()->emplace_back(
      new MouseMoveAction(id, offsets[0], offsets[1], static_cast<uint32_t>(modifiers)));
  return true;
}

bool MouseClick::ParseArguments(const char* arguments) {
  return AddClickActions(arguments, mutable_actions(), 1);
}

bool MouseDoubleClick::ParseArguments(const char* arguments) {
  return AddClickActions(arguments, mutable_actions(), 2);
}

bool MouseDrag::ParseArguments(const char* arguments) {
  const std::vector<std::string> pieces = SplitArguments(arguments);
  // Five or six pieces: the button, x1, y1, x2, y2 and optional modifiers. For example, "left, 1,
  // 2, 3, 4" gives from (1, 2) and to (3, 4).
  if (pieces.size() < 5 || pieces.size() > 6) return false;
  int button = 0;
  CefPoint from;
  CefPoint to;
  if (!ParseButtonName(pieces[0], &button) ||
      !ParseIntegers(pieces, 1, {&from.x, &from.y, &to.x, &to.y})) {
    return false;
  }
  int modifiers = 0;
  if (pieces.size() == 6 && !ParseModifiers(pieces[5].c_str(), &modifiers)) return false;
  // The drag is only two actions: a press at `from` and a release at `to`, both with click count 1
  // and the same modifiers. No move action is added between them.
  mutable_actions()->emplace_back(ClickAt(from, button, kPress, 1, modifiers));
  mutable_actions()->emplace_back(ClickAt(to, button, kRelease, 1, modifiers));
  return true;
}

bool MouseClickControl::ParseArguments(const char* arguments) {
  // The three control click commands differ only in the click count they pass.
  return AddControlClickActions(arguments, mutable_actions(), 1);
}

bool MouseDoubleClickControl::ParseArguments(const char* arguments) {
  return AddControlClickActions(arguments, mutable_actions(), 2);
}

bool MouseTripleClickControl::ParseArguments(const char* arguments) {
  return AddControlClickActions(arguments, mutable_actions(), 3);
}

bool MouseDownOnControl::ParseArguments(const char* arguments) {
  // Press and release on a control share one parser and differ only in the action type.
  return AddControlButtonAction(arguments, mutable_actions(), kPress);
}

bool MouseUpOnControl::ParseArguments(const char* arguments) {
  return AddControlButtonAction(arguments, mutable_actions(), kRelease);
}

bool MouseWheel::ParseArguments(const char* arguments) {
  const std::vector<std::string> pieces = SplitArguments(arguments);
  // Four or five pieces: x, y, the two wheel deltas, and optional modifiers.
  if (pieces.size() < 4 || pieces.size() > 5) return false;
  CefPoint point;
  int delta_x = 0;
  int delta_y = 0;
  if (!ParseIntegers(pieces, 0, {&point.x, &point.y, &delta_x, &delta_y})) return false;
  // The point is checked with the same true flag MouseUp passes. A point that passes with an x of
  // -1 is then replaced whole by the current position; only x is tested.
  if (!IsValidScriptPoint(point.x, point.y, true)) return false;
  if (point.x == -1) point = CefPoint(kCurrentMousePosition, kCurrentMousePosition);
  int modifiers = 0;
  if (pieces.size() == 5 && !ParseModifiers(pieces[4].c_str(), &modifiers)) return false;
  mutable_actions()->emplace_back(
      new MouseWheelAction(point.x, point.y, delta_x, delta_y, static_cast<uint32_t>(modifiers)));
  return true;
}

}  // namespace automation
}  // namespace lwv_shell
