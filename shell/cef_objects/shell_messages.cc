/*
 * Describes, in one table, the messages the shell passes page to browser and browser to renderer,
 * and checks and converts their arguments by kind strings. A kind string has one letter per
 * argument: s for a string, b for a bool, i for an int, n for a number truncated to an int, and .
 * for any type. A '|' starts the optional arguments and a '*' accepts whatever follows. A page
 * call is checked with the V8 overload of Fits and turned into a message list by FillFromCall. A
 * received message is found, and its list checked, by Receive, and Replies tells whether an
 * entry's reply applies.
 */
#include "shell/cef_objects/shell_messages.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/json.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// ---- Argument kinds ----

// Whether `count` arguments fit `kinds`; is_kind(index, letter) tests one
// argument against a letter other than '.'.
template <typename IsKind>
bool FitsKinds(const char* kinds, size_t count, IsKind is_kind) {
  // A null kind string fits no arguments.
  if (!kinds) return false;
  bool optional = false;
  size_t index = 0;
  // For "ss|s", two or three arguments fit. With one, the second 's' is reached with index ==
  // count before any '|', so it fails; with four, the loop ends at index 3, which is not 4.
  for (const char* kind = kinds; *kind; ++kind) {
    if (*kind == '|') {
      optional = true;
      continue;
    }
    // A '*' accepts any remaining count, but only once the letters before it were met: ".*" needs
    // at least one argument, and "*" needs none.
    if (*kind == '*') return true;
    // Running out of arguments is allowed only after a '|', so "|bb" takes zero to two arguments.
    if (index == count) return optional;
    // A '.' matches any type, and an unknown letter fails through is_kind.
    if (*kind != '.' && !is_kind(index, *kind)) return false;
    ++index;
  }
  // Arguments beyond the letters fail unless a '*' was reached.
  return index == count;
}

// The letter of argument `index`, or '.' past the letters (or at '*').
char KindAt(const char* kinds, size_t index) {
  // Skips '|' so that the index is an argument position, as in FitsKinds: KindAt("ss|s", 2) is
  // 's'.
  for (const char* kind = kinds; kind && *kind && *kind != '*'; ++kind) {
    if (*kind == '|') continue;
    if (index-- == 0) return *kind;
  }
  return '.';
}

// How many arguments `kinds` requires.
size_t RequiredCount(const char* kinds) {
  size_t count = 0;
  // Counts the letters before the first '|' or '*': "ss|s" needs 2, "|bb" and "*" need none, and
  // "snnnnn" needs 6.
  for (const char* kind = kinds; kind && *kind && *kind != '|' && *kind != '*'; ++kind) ++count;
  return count;
}

bool IsOfListKind(CefRefPtr<CefListValue> list, size_t index, char kind) {
  switch (kind) {
    case 's':
      return list->GetType(index) == VTYPE_STRING;
    case 'b':
      return list->GetType(index) == VTYPE_BOOL;
    case 'i':
    // A message list carries an 'n' argument as an int too, because FillFromCall truncates it
    // before sending.
    case 'n':
      return list->GetType(index) == VTYPE_INT;
    default:
      return false;
  }
}

// A number the message can carry as an int once truncated toward zero.
// NaN, infinities and values outside the int range have no such int.
bool IsSendableNumber(CefRefPtr<CefV8Value> value) {
  if (!value->IsDouble()) return false;
  // An int value passes without truncation.
  if (value->IsInt()) return true;
  // For example, 3.9 sends 3 and -2.5 sends -2. 3e9 is past the int range, and NaN is still NaN
  // after trunc, so both are refused.
  const double truncated = std::trunc(value->GetDoubleValue());
  return std::isfinite(truncated) &&
         truncated >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
         truncated <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

bool IsOfV8Kind(CefRefPtr<CefV8Value> value, char kind) {
  if (!value) return false;
  switch (kind) {
    case 's':
      return value->IsString();
    case 'b':
      return value->IsBool();
    case 'i':
      // 'i' takes only values that V8 holds as ints, so 2.5 needs 'n'.
      return value->IsInt();
    case 'n':
      return IsSendableNumber(value);
    default:
      return false;
  }
}

// Only called for values that fit their kind.
void SetFromV8(CefRefPtr<CefListValue> list, size_t index, CefRefPtr<CefV8Value> value) {
  // The type tests run in this order, so the branch follows the value rather than the letter. A
  // number that is not an int falls to the last branch, which relies on IsSendableNumber having
  // checked the range.
  if (value->IsString()) {
    list->SetString(index, value->GetStringValue());
  } else if (value->IsBool()) {
    list->SetBool(index, value->GetBoolValue());
  } else if (value->IsInt()) {
    list->SetInt(index, value->GetIntValue());
  } else {
    list->SetInt(index, static_cast<int>(std::trunc(value->GetDoubleValue())));
  }
}

// Pads a required argument the call did not give with a neutral value of its kind. A '.' or any
// other letter becomes null.
void SetEmpty(CefRefPtr<CefListValue> list, size_t index, char kind) {
  switch (kind) {
    case 's':
      list->SetString(index, "");
      break;
    case 'b':
      list->SetBool(index, false);
      break;
    case 'i':
    case 'n':
      list->SetInt(index, 0);
      break;
    default:
      list->SetNull(index);
  }
}

// ---- Data texts of the page events ----

// `text` as a JSON string, quotes included.
std::string JsonLiteral(const std::string& text) { return core::JsonToString(core::json(text)); }

std::string NoData(CefRefPtr<CefListValue> /*arguments*/) { return std::string(); }

std::string FirstText(CefRefPtr<CefListValue> arguments) {
  return arguments->GetString(0).ToString();
}

// The dragged paths as a JSON array of URL-escaped paths; a backslash is
// part of a name, escaped like the other special characters.
std::string DragEnterData(CefRefPtr<CefListValue> arguments) {
  std::string data = "[";
  bool first = true;
  for (size_t i = 0; i < arguments->GetSize(); ++i) {
    // A non-string entry is skipped without leaving a gap or a comma.
    if (arguments->GetType(i) != VTYPE_STRING) continue;
    std::string path = arguments->GetString(i).ToString();
    // Escaping comes before JSON quoting, so the JSON string holds the escaped path.
    core::EscapeUrlCharacters(&path);
    if (!first) data += ",";
    data += JsonLiteral(path);
    first = false;
  }
  return data + "]";
}

// path, deleted, modified, writabilityChanged, addedUris (a JSON text of
// the disk monitor's, written as it is).
std::string ModifiedData(CefRefPtr<CefListValue> arguments) {
  // Reads index 0 as a string, 1 to 3 as bools and 4 as a string. The message's "*" kinds leave
  // these types unchecked by Receive.
  return "{ \"path\": " + JsonLiteral(arguments->GetString(0).ToString()) +
         ", \"deleted\": " + core::JsonBoolText(arguments->GetBool(1)) +
         ", \"modified\": " + core::JsonBoolText(arguments->GetBool(2)) +
         ", \"writabilityChanged\": " + core::JsonBoolText(arguments->GetBool(3)) +
         ", \"addedUris\": " + arguments->GetString(4).ToString() + " }";
}

std::string OAuthData(CefRefPtr<CefListValue> arguments) {
  return "{ \"oauthResponseUri\": " + JsonLiteral(arguments->GetString(0).ToString()) + " }";
}

std::string PointData(CefRefPtr<CefListValue> arguments) {
  return "{ \"x\": " + std::to_string(arguments->GetInt(0)) +
         ", \"y\": " + std::to_string(arguments->GetInt(1)) + "}";
}

constexpr MessageDirection kToBrowser = MessageDirection::kToBrowser;
constexpr MessageDirection kToRenderer = MessageDirection::kToRenderer;
// Marks an entry with no request id argument, for which Replies never finds an id.
constexpr int kNoRequestId = -1;
// The position of the request id in an outcome message's list, shared by the five completion
// entries.
constexpr int kOutcomeId = static_cast<int>(OutcomeArguments::kRequestId);

}  // namespace

using M = ShellMessages;
using C = SkarnCefClient;

// The call kinds describe the page call and the arguments kinds describe the message list. The
// call may be shorter, as "ss|s" is against "sss", and FillFromCall pads it. request_id is an
// index into the message list, e.g. 2 for setupRequestHandling, which is its optional third
// string.
const ShellMessage ShellMessages::kMessages[] = {
    // ---- The page's functions, page to browser ----
    // name, direction, call, message arguments, reply, request id, flags,
    // handler
    {"setupRequestHandling", kToBrowser, "ss|s", "sss", M::kSetupRequestCompleted, 2,
     kRequestHandling, &C::HandleSetupRequestHandling, nullptr},
    {"modifyRequestHandling", kToBrowser, "ss|s", "sss", M::kModifyRequestCompleted, 2,
     kRequestHandling, &C::HandleModifyRequestHandling, nullptr},
    {"startRequestHandling", kToBrowser, "s|s", "ss", M::kStartRequestCompleted, 1,
     kRequestHandling, &C::HandleStartRequestHandling, nullptr},
    {"stopRequestHandling", kToBrowser, "s|s", "ss", M::kStopRequestCompleted, 1,
     kRequestHandling, &C::HandleStopRequestHandling, nullptr},
    {"removeRequestHandling", kToBrowser, "s|s", "ss", M::kRemoveRequestCompleted, 1,
     kRequestHandling, &C::HandleRemoveRequestHandling, nullptr},
    // 0 restart, 1 passed on to the restart.
    {"closeShell", kToBrowser, "|bb", "*", nullptr, kNoRequestId, kEndsRendererLog,
     &C::HandleCloseShell, nullptr},
    {"acknowledgeCloseRequest", kToBrowser, "", "*", nullptr, kNoRequestId, kNoFlags,
     &C::HandleAcknowledgeCloseRequest, nullptr},
    {"webAppHasLoaded", kToBrowser, "", "*", nullptr, kNoRequestId, kNoFlags,
     &C::HandleWebAppHasLoaded, nullptr},
    // Milliseconds.
    {"setShellCloseTimeout", kToBrowser, "i", "i", nullptr, kNoRequestId, kNoFlags,
     &C::HandleSetShellCloseTimeout, nullptr},
    {"bringToFront", kToBrowser, "", "*", nullptr, kNoRequestId, kNoFlags,
     &C::HandleBringToFront, nullptr},
    {"requestDevToolsUrl", kToBrowser, "", "*", M::kRequestDevToolsUrlCompleted, kNoRequestId,
     kNoFlags, &C::HandleRequestDevToolsUrl, nullptr},
    {"flushBrowserLog", kToBrowser, "", "*", nullptr, kNoRequestId, kAutomationOnly,
     &C::HandleFlushBrowserLog, nullptr},
    // The replies to the synchronous messages: 0 id, 1 left, 2 top,
    // 3 width, 4 height, then the request id.
    {"controlLookupCompleted", kToBrowser, "snnnnn", "*", nullptr, 5, kNoFlags,
     &C::HandleSynchronousReply, nullptr},
    {"automationIdLookupCompleted", kToBrowser, "snnnnn", "*", nullptr, 5, kNoFlags,
     &C::HandleSynchronousReply, nullptr},
    {"preAutomationScriptExecuteCompleted", kToBrowser, "n", "*", nullptr, 0, kNoFlags,
     &C::HandleSynchronousReply, nullptr},
    {"postAutomationScriptExecuteCompleted", kToBrowser, "n", "*", nullptr, 0, kNoFlags,
     &C::HandleSynchronousReply, nullptr},
    // 0 level, 1 text.
    {"log", kToBrowser, "ss", "*", nullptr, kNoRequestId, kNoFlags, &C::HandleLog, nullptr},

    // ---- Browser to renderer ----
    // name, direction, -, arguments, -, request id (the event's
    // messageId), flags, -, event data
    {M::kSetupRequestCompleted, kToRenderer, nullptr, "sbs", nullptr, kOutcomeId, kOutcomeEvent,
     nullptr, &FirstText},
    {M::kModifyRequestCompleted, kToRenderer, nullptr, "sbs", nullptr, kOutcomeId,
     kOutcomeEvent, nullptr, &FirstText},
    {M::kStartRequestCompleted, kToRenderer, nullptr, "sbs", nullptr, kOutcomeId, kOutcomeEvent,
     nullptr, &FirstText},
    {M::kStopRequestCompleted, kToRenderer, nullptr, "sbs", nullptr, kOutcomeId, kOutcomeEvent,
     nullptr, &FirstText},
    {M::kRemoveRequestCompleted, kToRenderer, nullptr, "sbs", nullptr, kOutcomeId,
     kOutcomeEvent, nullptr, &FirstText},
    // The page answers with acknowledgeCloseRequest.
    {M::kRequestClose, kToRenderer, nullptr, "*", nullptr, kNoRequestId, kNoFlags, nullptr,
     &NoData},
    // 0 DevTools address.
    {M::kRequestDevToolsUrlCompleted, kToRenderer, nullptr, "s", nullptr, kNoRequestId,
     kNoFlags, nullptr, &FirstText},
    // 0 template address.
    {M::kOpenTemplate, kToRenderer, nullptr, "s", nullptr, kNoRequestId, kNoFlags, nullptr,
     &FirstText},
    // One path per dragged file.
    {M::kShellDragEnter, kToRenderer, nullptr, ".*", nullptr, kNoRequestId, kNoFlags, nullptr,
     &DragEnterData},
    // The synchronous requests; the shell appends the request id.
    // 0 control id.
    {M::kInitiateControlLookup, kToRenderer, nullptr, "..", nullptr, 1, kNoFlags, nullptr,
     &FirstText},
    // 0 x, 1 y.
    {M::kAutomationIdFromPoint, kToRenderer, nullptr, "...", nullptr, 2, kNoFlags, nullptr,
     &PointData},
    {M::kPreAutomationScriptExecute, kToRenderer, nullptr, "*", nullptr, 0, kNoFlags, nullptr,
     &NoData},
    {M::kPostAutomationScriptExecute, kToRenderer, nullptr, "*", nullptr, 0, kNoFlags, nullptr,
     &NoData},
    // 0 path, 1 deleted, 2 modified, 3 writability changed, 4 added paths
    // (a JSON array text).
    {M::kFileModified, kToRenderer, nullptr, "*", nullptr, kNoRequestId, kNoFlags, nullptr,
     &ModifiedData},
    {M::kDirectoryModified, kToRenderer, nullptr, "*", nullptr, kNoRequestId, kNoFlags, nullptr,
     &ModifiedData},
    // 0 the sign-in redirect's query string.
    {M::kOAuthResponse, kToRenderer, nullptr, "*", nullptr, kNoRequestId, kNoFlags, nullptr,
     &OAuthData},
};

// Spans the table in declaration order, which is the order Find searches.
ShellMessages::Range ShellMessages::All() {
  return Range{std::begin(kMessages), std::end(kMessages)};
}

const ShellMessage* ShellMessages::Find(const std::string& name, MessageDirection direction) {
  for (const ShellMessage& entry : All()) {
    // The first entry with this name and direction wins.
    if (entry.direction == direction && name == entry.name) return &entry;
  }
  return nullptr;
}

const ShellMessage* ShellMessages::Receive(const std::string& name, MessageDirection direction,
                                           CefRefPtr<CefListValue> arguments) {
  const ShellMessage* entry = Find(name, direction);
  // An unknown name returns null without a log line, unlike a known name with bad arguments.
  if (!entry) return nullptr;
  if (!Fits(entry->arguments, arguments)) {
    LOG(ERROR) << "bad arguments for " << name;
    return nullptr;
  }
  return entry;
}

bool ShellMessages::Fits(const char* kinds, CefRefPtr<CefListValue> arguments) {
  // A null list is checked as zero arguments, so it fits "", "*" or "|bb", but not ".*".
  const size_t count = arguments ? arguments->GetSize() : 0;
  return FitsKinds(kinds, count, [&arguments](size_t index, char kind) {
    return IsOfListKind(arguments, index, kind);
  });
}

bool ShellMessages::Fits(const char* kinds, const CefV8ValueList& arguments) {
  // Each page argument is tested with IsOfV8Kind, where 'n' accepts fractional numbers that the
  // message list later carries as ints.
  return FitsKinds(kinds, arguments.size(), [&arguments](size_t index, char kind) {
    return IsOfV8Kind(arguments[index], kind);
  });
}

bool ShellMessages::Replies(const ShellMessage& entry, CefRefPtr<CefListValue> arguments) {
  if (!entry.reply) return false;
  // An entry with a reply that is outside request handling, such as requestDevToolsUrl, always
  // replies.
  if (!(entry.flags & kRequestHandling)) return true;
  // A request-handling call replies only when its request id argument is a non-empty string.
  // setupRequestHandling called with two strings gets "" padded at index 2, and so no reply.
  return arguments && entry.request_id >= 0 &&
         !arguments->GetString(static_cast<size_t>(entry.request_id)).ToString().empty();
}

void ShellMessages::FillFromCall(const ShellMessage& entry, const CefV8ValueList& call,
                                 CefRefPtr<CefListValue> message) {
  if (!message) return;
  // Call values are copied by position, so the call kinds must line up with the message kinds at
  // those indices.
  for (size_t i = 0; i < call.size(); ++i) SetFromV8(message, i, call[i]);
  // Only required positions are padded: closeShell's "*" requires none, so its message carries
  // just the bools given, while setupRequestHandling's "sss" pads a missing third string with "".
  for (size_t i = call.size(); i < RequiredCount(entry.arguments); ++i) {
    SetEmpty(message, i, KindAt(entry.arguments, i));
  }
}

}  // namespace cef_objects
}  // namespace lwv_shell
