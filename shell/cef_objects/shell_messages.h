// The one catalogue of the process messages between the web application's
// page and the shell's browser process, in both directions.
//
// Each entry gives a message's name, the way it goes, the arguments it
// takes, its reply, where it carries a request id, its flags and its
// handler. The three places that speak the protocol all work from it:
//  - the renderer's `window.skarnShell` functions (v8_handler): one
//    function per page-to-browser entry, whose call is checked against the
//    entry and turned into its message;
//  - the browser client's dispatcher (skarn_cef_client_messages.cc): the
//    page-to-browser entry's check, then its handler, then its reply;
//  - the renderer's application object (skarn_cef_app): the
//    browser-to-renderer entry's check, then the page event it becomes.
// Adding a message is one entry here plus its handler.
//
// A known message whose arguments fail the entry's check logs ERROR
// "bad arguments for <name>"; the receiver then treats it as unknown.
//
// The table is constant; everything here may be used from any thread,
// except that the V8 operations run where V8 values live (TID_RENDERER).

#ifndef SHELL_CEF_OBJECTS_SHELL_MESSAGES_H_
#define SHELL_CEF_OBJECTS_SHELL_MESSAGES_H_

#include <cstddef>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

namespace lwv_shell {
namespace cef_objects {

class SkarnCefClient;
struct ShellMessage;

enum class MessageDirection {
  // A `window.skarnShell` call, sent by the page's renderer to the browser
  // process.
  kToBrowser,
  // Sent by the browser process to the page's renderer, where it becomes a
  // DOM event on `window.skarnShell`.
  kToRenderer,
};

// Flags of an entry.
enum ShellMessageFlag : unsigned {
  kNoFlags = 0,
  // The page's function exists only in automation mode (the harness's).
  kAutomationOnly = 1u << 0,
  // A renderer in a process of its own ends its log before sending: the
  // page is closing the shell.
  kEndsRendererLog = 1u << 1,
  // A request-handling call: its reply goes only when the request id is
  // not empty.
  kRequestHandling = 1u << 2,
  // The reply to a request-handling call (arguments as OutcomeArguments):
  // the page gets it as the event "shellNotification".
  kOutcomeEvent = 1u << 3,
};

// The arguments of the reply to a request-handling call.
struct OutcomeArguments {
  static constexpr size_t kSubject = 0;    // the frame name, as received
  static constexpr size_t kSucceeded = 1;  // bool
  static constexpr size_t kRequestId = 2;  // as received
};

// One page-to-browser message being handled by the browser client.
struct BrowserCall {
  const ShellMessage* entry;
  // The browser that delivered the message.
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefProcessMessage> message;
  // The message's arguments; never null.
  CefRefPtr<CefListValue> arguments;
  // The reply's arguments for the handler to fill; null when no reply
  // goes.
  CefRefPtr<CefListValue> reply;
};

// The browser client's handler of a page-to-browser message.
using BrowserHandler = void (SkarnCefClient::*)(const BrowserCall& call);
// The `data` text of the page event a browser-to-renderer message becomes.
using EventData = std::string (*)(CefRefPtr<CefListValue> arguments);

// Argument kinds: one letter per argument, in order.
//   s  string
//   b  bool
//   i  int (in the page: a V8 32-bit integer value)
//   n  in the page: any number an int holds once truncated toward zero;
//      in a message: an int
//   .  any one value
// The letters after '|' are optional (given or not, in order). A final '*'
// takes any further arguments unchecked; "*" alone takes anything.
struct ShellMessage {
  const char* name;
  MessageDirection direction;
  // kToBrowser: what the page's function accepts; null otherwise.
  const char* call;
  // What the receiver requires of the message's arguments.
  const char* arguments;
  // The name of the browser's reply, or null.
  const char* reply;
  // The index of the request id in the arguments, or -1. For a
  // browser-to-renderer message that is no outcome, the event's messageId.
  int request_id;
  unsigned flags;
  // kToBrowser: the browser client's handler.
  BrowserHandler on_browser;
  // kToRenderer: the event's data.
  EventData event_data;
};

struct ShellMessages {
  // The messages the shell sends to the page.
  static constexpr char kSetupRequestCompleted[] = "setupRequestCompleted";
  static constexpr char kModifyRequestCompleted[] = "modifyRequestCompleted";
  static constexpr char kStartRequestCompleted[] = "startRequestCompleted";
  static constexpr char kStopRequestCompleted[] = "stopRequestCompleted";
  static constexpr char kRemoveRequestCompleted[] = "removeRequestCompleted";
  static constexpr char kRequestDevToolsUrlCompleted[] = "requestDevToolsUrlCompleted";
  static constexpr char kRequestClose[] = "requestClose";
  static constexpr char kOpenTemplate[] = "openTemplate";
  static constexpr char kShellDragEnter[] = "shellDragEnter";
  static constexpr char kInitiateControlLookup[] = "initiateControlLookup";
  static constexpr char kAutomationIdFromPoint[] = "automationIdFromPoint";
  static constexpr char kPreAutomationScriptExecute[] = "preAutomationScriptExecute";
  static constexpr char kPostAutomationScriptExecute[] = "postAutomationScriptExecute";
  static constexpr char kFileModified[] = "fileModified";
  static constexpr char kDirectoryModified[] = "directoryModified";
  static constexpr char kOAuthResponse[] = "oauthResponse";

  // The table; the page-to-browser entries in the order their functions
  // are set on `window.skarnShell`.
  static const ShellMessage kMessages[];

  struct Range {
    const ShellMessage* first;
    const ShellMessage* last;
    const ShellMessage* begin() const { return first; }
    const ShellMessage* end() const { return last; }
  };
  static Range All();

  // The entry of `name` going `direction`, or null.
  static const ShellMessage* Find(const std::string& name, MessageDirection direction);

  // The entry of a received message whose arguments fit it; null for an
  // unknown name and, after the ERROR line "bad arguments for <name>", for
  // arguments that do not fit. A null list counts as empty.
  static const ShellMessage* Receive(const std::string& name, MessageDirection direction,
                                     CefRefPtr<CefListValue> arguments);

  // Whether the arguments fit `kinds` (see ShellMessage). A null list or
  // value fits nothing but an empty position.
  static bool Fits(const char* kinds, CefRefPtr<CefListValue> arguments);
  static bool Fits(const char* kinds, const CefV8ValueList& arguments);

  // Whether the browser answers the received message with the entry's
  // reply: it has one and, for request handling, the request id is not
  // empty.
  static bool Replies(const ShellMessage& entry, CefRefPtr<CefListValue> arguments);

  // The message of a page call that fits `entry.call`: each argument
  // converted as its kind says (numbers go as ints), then the empty value
  // of each required message argument the call left out (a request id not
  // given goes as "").
  static void FillFromCall(const ShellMessage& entry, const CefV8ValueList& call,
                           CefRefPtr<CefListValue> message);
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_SHELL_MESSAGES_H_
