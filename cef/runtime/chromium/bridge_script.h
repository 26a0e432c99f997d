// The script every frame of a Chromium page runs before its own scripts,
// and the value format it shares with the engine.
//
// The script makes a secret for its document's context and reports it
// through the binding kBridgeBinding (which it takes off `window` first):
// Chromium tells the engine which context made that call, so the secret
// stands for that context and no other, whatever a request later claims.
// It then asks `<base>setup` (a synchronous POST of {n: secret}) for the
// globals the embedder set up, {g: [[name, value], ...], m: whether the
// context is its page's main frame's}, and creates them on `window`.
// Without the binding it sets nothing up. Each embedder function
// becomes a page function that POSTs {n: secret, f: id, t: receiver,
// a: arguments, s: stack} to `<base>call`, synchronously, and returns the
// answer's value {"v": value} or throws new Error(text) for {"x": text}.
// A function with a call contract (CefV8CallContract) is judged in the
// page instead: it returns true or throws the contract's text at once,
// and posts every call through the binding as the JSON text {n: secret,
// f: id, m: name, t: receiver, a: arguments, p: accepted, x: the text
// thrown or "", s: the stack of a refused call or []}. "t" is left out
// when the receiver encodes as the one the context's last posted call
// sent (the script compares the receiver's own properties with what that
// call read, when they all held primitives or functions), which the
// engine keeps for the context (DecodePostedCall).
// The main frame also reports window.close() to `<base>close` {n} and right
// clicks to `<base>menu` {n, x, y}; the engine shows a context menu with
// window.__lwvMenu(token, items) and hears the choice at `<base>choice`.
//
// Values are JSON arrays tagged by their first item: ["u"] undefined,
// ["z"] null, ["b", bool], ["n", number or "NaN"/"Infinity"/"-Infinity"],
// ["s", text], ["a", [items]], ["o", [[name, value], ...]], ["f", id, name]
// or, with a contract, ["f", id, name, {a: kinds, m: main frame only,
// fx: frame refusal, ax: argument refusal}].

#ifndef CEF_RUNTIME_CHROMIUM_BRIDGE_SCRIPT_H_
#define CEF_RUNTIME_CHROMIUM_BRIDGE_SCRIPT_H_

#include <memory>
#include <string>
#include <vector>

#include "runtime/chromium/devtools_json.h"
#include "runtime/engine.h"
#include "runtime/js_value.h"

namespace cef_runtime {

// The binding (Runtime.addBinding) the script reports its secret through.
constexpr char kBridgeBinding[] = "__lwvBind";

// The script, with `base` (an address ending in '/') and `menu_token` (the
// secret the engine passes to __lwvMenu) put in as string literals.
std::string MakeBridgeScript(const std::string& base, const std::string& menu_token);

Json EncodeJsValue(const JsValue& value);
JsValue DecodeJsValue(const Json& value);
// A call the script sent (its "f", "t", "a" and "s"), for the context the
// caller finds by the call's secret.
FunctionCall DecodeFunctionCall(const Json& message);
// A call the script posted through the binding, decoded as
// DecodeFunctionCall does, except for its receiver: a message without "t"
// has the receiver of the context's last posted call, `*last_receiver`,
// and one with "t" makes that the receiver it decodes. A message without
// "t" when the context has none is refused: false, and nothing decoded.
bool DecodePostedCall(const Json& message, std::shared_ptr<const JsValue>* last_receiver,
                      FunctionCall* call);
// The stack the script sends: [{f, u, l, c}, ...], innermost first.
std::vector<StackFrameInfo> DecodeStack(const Json& frames);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_BRIDGE_SCRIPT_H_
