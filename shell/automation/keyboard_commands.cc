/*
 * Turns the arguments of key commands into the list of KeyboardActions that a command plays: down,
 * up, press, and text entry. Named keys go through AddKeyActions with a mask of KEY_ACTION_ flags,
 * in which up and press add a character step only for the keys that type one. Characters get one
 * KeyboardAction per event directly. A parse failure returns false before anything is added.
 */
#include "shell/automation/keyboard_commands.h"

#include <string>

#include "shell/automation/browser_actions.h"
#include "shell/automation/os_keyboard_utils.h"

namespace lwv_shell {
namespace automation {
namespace {

// The named keys that type a character of their own, and so get a
// character event between their down and up.
bool TypesCharacter(int key_code) {
  return key_code == LWV_KEY_BACKSPACE || key_code == LWV_KEY_TAB || key_code == LWV_KEY_ENTER ||
         key_code == LWV_KEY_ESCAPE;
}

// is_key_code picks which of character and key_code the command uses.
struct ParsedKey {
  char character = 0;
  int key_code = 0;
  bool is_key_code = false;
  int modifiers = 0;
};

bool ParseKey(const char* arguments, ParsedKey* key) {
  return ParseKeyArguments(arguments, &key->character, &key->key_code, &key->is_key_code,
                           &key->modifiers);
}

void AddCharacterAction(BrowserActionList* actions, int type, char character, int modifiers) {
  actions->emplace_back(new KeyboardAction(type, character, modifiers));
}

}  // namespace

bool KeyDown::ParseArguments(const char* arguments) {
  ParsedKey key;
  if (!ParseKey(arguments, &key)) return false;
  if (key.is_key_code) {
    AddKeyActions(KEY_ACTION_DOWN, key.key_code, key.modifiers);
  } else {
    AddCharacterAction(mutable_actions(), LWV_KEY_ACTION_DOWN, key.character, key.modifiers);
  }
  return true;
}

bool KeyUp::ParseArguments(const char* arguments) {
  ParsedKey key;
  if (!ParseKey(arguments, &key)) return false;
  if (key.is_key_code) {
    const int flags =
        TypesCharacter(key.key_code) ? KEY_ACTION_CHARACTER | KEY_ACTION_UP : KEY_ACTION_UP;
    AddKeyActions(flags, key.key_code, key.modifiers);
  } else {
    // The character event goes out before the up, so a character is typed by its up, also when its
    // down came from a separate KeyDown.
    AddCharacterAction(mutable_actions(), LWV_KEY_ACTION_CHARACTER, key.character, key.modifiers);
    AddCharacterAction(mutable_actions(), LWV_KEY_ACTION_UP, key.character, key.modifiers);
  }
  return true;
}

bool KeyPress::ParseArguments(const char* arguments) {
  ParsedKey key;
  if (!ParseKey(arguments, &key)) return false;
  if (key.is_key_code) {
    const int flags = TypesCharacter(key.key_code)
                          ? KEY_ACTION_DOWN | KEY_ACTION_CHARACTER | KEY_ACTION_UP
                          : KEY_ACTION_DOWN | KEY_ACTION_UP;
    AddKeyActions(flags, key.key_code, key.modifiers);
  } else {
    // Down, character, up, in that order, for one character.
    for (int type : {LWV_KEY_ACTION_DOWN, LWV_KEY_ACTION_CHARACTER, LWV_KEY_ACTION_UP}) {
      AddCharacterAction(mutable_actions(), type, key.character, key.modifiers);
    }
  }
  return true;
}

bool EnterText::ParseArguments(const char* arguments) {
  const std::string text = arguments ? arguments : "";
  // The text needs its quotes and at least one character between them: "" is rejected, and "ab"
  // gives six actions.
  if (text.size() <= 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    for (int type : {LWV_KEY_ACTION_DOWN, LWV_KEY_ACTION_CHARACTER, LWV_KEY_ACTION_UP}) {
      // Characters between the quotes, inner quotes included, are typed as they stand, with
      // modifiers 0, so shift comes only from the character itself.
      AddCharacterAction(mutable_actions(), type, text[i], 0);
    }
  }
  return true;
}

}  // namespace automation
}  // namespace lwv_shell
