/*
 * Plays a command's actions and parses the argument text that builds them. Each Parse*Arguments
 * splits its text on commas and checks every piece. It writes its outputs only once all pieces
 * pass, so a refused text leaves the caller's values as they were. Key names are matched against
 * GetKeyName over the key-code range and then against the alias table. Run plays the actions in
 * order and stops early once the thread's playback interrupt is set.
 */
#include "shell/automation/script_command_base.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "include/internal/cef_types.h"
#include "shell/automation/automation.h"
#include "shell/automation/browser_actions.h"
#include "shell/automation/os_keyboard_utils.h"
#include "shell/automation/playback_interrupt.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace automation {
namespace {

// The key names a script may use besides the mapping's own names.
const struct {
  const char* name;
  LwvKeyCode code;
} kKeyNameAliases[] = {
    {"control_command", LWV_KEY_CONTROL},
    {"alt", LWV_KEY_OPTION},
    {"windows", LWV_KEY_COMMAND},
};

// The key-code names are searched before the aliases, so the first matching code wins; *key_code
// is written only on a match.
bool ParseKeyName(const std::string& name, int* key_code) {
  for (int code = kFirstLwvKeyCode; code <= kLastLwvKeyCode; ++code) {
    if (strcasecmp(name.c_str(), GetKeyName(code)) == 0) {
      *key_code = code;
      return true;
    }
  }
  for (const auto& alias : kKeyNameAliases) {
    if (strcasecmp(name.c_str(), alias.name) == 0) {
      *key_code = alias.code;
      return true;
    }
  }
  return false;
}

}  // namespace

ScriptCommandBase::ScriptCommandBase() = default;

ScriptCommandBase::~ScriptCommandBase() = default;

bool ScriptCommandBase::Run(CefRefPtr<cef_objects::SkarnCefClient> client) {
  if (!client || actions_.empty()) return false;
  for (const std::unique_ptr<BrowserActionBase>& action : actions_) {
    if (!action) {
      LOG(ERROR) << kAutomationLogPrefix
                 << "Null browser action pointer found in ScriptCommandBase::Run().";
      return false;
    }
    // The interrupt is checked after each action rather than before the first, so an interrupt
    // already set when Run starts still lets one action run.
    if (!action->Perform(client)) return false;
    // The shell closes: the rest of the command is not played.
    if (PlaybackInterrupt::InterruptedOnThisThread()) return false;
  }
  return true;
}

// Each flag is tested on its own: flags 5 appends a down and then a character event with no up,
// and flags 0 appends nothing.
void ScriptCommandBase::AddKeyActions(int flags, int key_code, int modifiers) {
  const LwvKeyCode key = static_cast<LwvKeyCode>(key_code);
  if (flags & KEY_ACTION_DOWN) {
    actions_.emplace_back(new KeyboardAction(LWV_KEY_ACTION_DOWN, key, modifiers));
  }
  if (flags & KEY_ACTION_CHARACTER) {
    actions_.emplace_back(new KeyboardAction(LWV_KEY_ACTION_CHARACTER, key, modifiers));
  }
  if (flags & KEY_ACTION_UP) {
    actions_.emplace_back(new KeyboardAction(LWV_KEY_ACTION_UP, key, modifiers));
  }
}

bool ParseInteger(const char* text, int* out) {
  if (core::IsNullOrEmpty(text) || !out) return false;
  // Cleared first because strtol sets ERANGE on overflow but never clears it.
  errno = 0;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  // The end == text test refuses text without digits, such as "x" or "-". strtol skips leading
  // blanks, but a trailing blank fails, since "12 " leaves end on the blank.
  if (end == text || *end != '\0') return false;
  // Coordinates and delays are ints: a larger number is a script error,
  // not a value to wrap around.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseButtonName(const std::string& piece, int* button) {
  // The piece must equal a name apart from letter case; a piece with surrounding blanks, such as "
  // left", matches none.
  for (unsigned candidate = LWV_MOUSE_LEFT; candidate <= LWV_MOUSE_RIGHT; ++candidate) {
    if (strcasecmp(piece.c_str(), GetMouseButtonName(candidate)) == 0) {
      *button = static_cast<int>(candidate);
      return true;
    }
  }
  return false;
}

bool ParseControlId(const std::string& piece, std::string* control_id) {
  std::string id = piece;
  // Every space goes, inner ones too: " tool pen " becomes "toolpen". Other white space stays.
  core::RemoveChar(&id, ' ');
  if (id.empty()) return false;
  *control_id = id;
  return true;
}

bool IsValidScriptPoint(int x, int y, bool allow_current) {
  // A mixed pair such as (-1, 5) passes neither test and is refused even with allow_current.
  if (x >= 0 && y >= 0) return true;
  if (allow_current && x == -1 && y == -1) return true;
  LOG(ERROR) << kAutomationLogPrefix << "Invalid mouse coordinates in script." << x << ", " << y;
  return false;
}

bool ParseModifiers(const char* text, int* flags) {
  if (!flags) return false;
  if (core::IsNullOrEmpty(text)) {
    *flags = 0;
    return true;
  }
  const struct {
    const char* name;
    int flag;
  } kModifiers[] = {
      {"control", EVENTFLAG_CONTROL_DOWN}, {"control_command", EVENTFLAG_CONTROL_DOWN},
      {"shift", EVENTFLAG_SHIFT_DOWN},     {"alt", EVENTFLAG_ALT_DOWN},
      {"command", EVENTFLAG_COMMAND_DOWN},
  };
  std::vector<std::string> pieces;
  core::SplitString(text, '|', &pieces);
  int result = 0;
  for (std::string& piece : pieces) {
    core::RemoveChar(&piece, ' ');
    int flag = 0;
    for (const auto& modifier : kModifiers) {
      if (strcasecmp(piece.c_str(), modifier.name) == 0) flag = modifier.flag;
    }
    // A piece matching no name refuses the whole text. This includes a piece that is only blanks,
    // as in "shift| ", which is empty once the blanks are removed.
    if (flag == 0) return false;
    result |= flag;
  }
  *flags = result == 0 ? 0 : result | EVENTFLAG_IS_LEFT;
  return true;
}

bool ParseMouseArguments(const char* text, int* button, CefPoint* xy, int* modifiers,
                         bool allow_current) {
  if (core::IsNullOrEmpty(text)) return false;
  std::vector<std::string> pieces;
  core::SplitString(text, ',', &pieces);
  // Example: "left, 10, 20, shift" gives four pieces, button 0, point (10, 20) and modifiers 1026.
  // The blank after each comma is skipped by strtol in the numbers and removed by ParseModifiers.
  if (pieces.size() < 3 || pieces.size() > 4) return false;
  int parsed_button = 0;
  int x = 0;
  int y = 0;
  if (!ParseButtonName(pieces[0], &parsed_button) || !ParseInteger(pieces[1].c_str(), &x) ||
      !ParseInteger(pieces[2].c_str(), &y)) {
    return false;
  }
  if (!IsValidScriptPoint(x, y, allow_current)) return false;
  int parsed_modifiers = 0;
  if (pieces.size() == 4 && !ParseModifiers(pieces[3].c_str(), &parsed_modifiers)) return false;
  *button = parsed_button;
  *xy = CefPoint(x, y);
  *modifiers = parsed_modifiers;
  return true;
}

bool ParseControlArguments(const char* text, int* button, std::string* control_id, CefPoint* offset,
                           int* modifiers) {
  if (core::IsNullOrEmpty(text)) return false;
  std::vector<std::string> pieces;
  core::SplitString(text, ',', &pieces);
  if (pieces.size() < 2 || pieces.size() > 5) return false;
  int parsed_button = 0;
  if (!ParseButtonName(pieces[0], &parsed_button)) return false;
  std::string id;
  if (!ParseControlId(pieces[1], &id)) return false;
  // The offset pieces come before the modifiers, so modifiers need both.
  int offsets[2] = {kControlCentre, kControlCentre};
  // Pieces 2 and 3 fill the offsets in order, so "left, ok, 5" gives offset (5, -1): x comes from
  // the text and y is left at the centre.
  for (size_t i = 2; i < pieces.size() && i < 4; ++i) {
    if (!ParseInteger(pieces[i].c_str(), &offsets[i - 2])) return false;
  }
  int parsed_modifiers = 0;
  if (pieces.size() == 5 && !ParseModifiers(pieces[4].c_str(), &parsed_modifiers)) return false;
  *button = parsed_button;
  *control_id = id;
  *offset = CefPoint(offsets[0], offsets[1]);
  *modifiers = parsed_modifiers;
  return true;
}

bool ParseKeyArguments(const char* text, char* character, int* key_code, bool* is_key_code,
                       int* modifiers) {
  if (core::IsNullOrEmpty(text)) return false;
  std::vector<std::string> pieces;
  core::SplitString(text, ',', &pieces);
  // The comma key is written as a quoted comma, which the split cut apart.
  if (core::StartsWith(text, "','", false)) {
    pieces[0] = "','";
    pieces.erase(pieces.begin() + 1);
  }
  if (pieces.size() < 1 || pieces.size() > 2) return false;
  const std::string& key = pieces[0];
  char parsed_character = 0;
  int parsed_code = 0;
  // Only a three-character piece with a quote at each end is a character. Anything else, including
  // " 'a'" with a blank, is looked up as a key name.
  const bool quoted = key.size() == 3 && key[0] == '\'' && key[2] == '\'';
  if (quoted) {
    parsed_character = key[1];
  } else if (!ParseKeyName(key, &parsed_code)) {
    return false;
  }
  int parsed_modifiers = 0;
  if (pieces.size() == 2 && !ParseModifiers(pieces[1].c_str(), &parsed_modifiers)) return false;
  *character = parsed_character;
  *key_code = parsed_code;
  *is_key_code = !quoted;
  *modifiers = parsed_modifiers;
  return true;
}

bool AddControlClickActions(const char* text, BrowserActionList* actions, int click_count) {
  int button = 0;
  std::string id;
  CefPoint offset;
  int modifiers = 0;
  // Parsing comes first, so a refused text appends nothing to the list.
  if (!actions || !ParseControlArguments(text, &button, &id, &offset, &modifiers)) return false;
  actions->emplace_back(new MouseClickAction(id, offset.x, offset.y, button,
                                             MouseClickAction::kPress, click_count, modifiers));
  // Both coordinates are kCurrentMousePosition, so the release happens wherever the pointer is
  // after the press, not at a recomputed point on the control.
  actions->emplace_back(new MouseClickAction(kCurrentMousePosition, kCurrentMousePosition, button,
                                             MouseClickAction::kRelease, click_count, modifiers));
  return true;
}

}  // namespace automation
}  // namespace lwv_shell
