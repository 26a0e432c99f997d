/*
 * Builds the page-side bridge script by filling the placeholders in kScript, and converts between
 * the engine's JsValue and the tagged JSON arrays the script sends and reads. Encode and Decode
 * recurse with a depth counter capped at kMaxDepth, and the same cap is written into the script,
 * so values nested too deeply become undefined on both sides. Calls that wait for an answer are
 * read by DecodeFunctionCall. Calls posted through the binding go through DecodePostedCall, which
 * keeps the last decoded receiver in the caller's shared_ptr, so a message without "t" can reuse
 * it. Both use DecodeCallRest for the function id, arguments and stack.
 */
#include "runtime/chromium/bridge_script.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace cef_runtime {

namespace {

// Deeper values (or cycles the page made) end as undefined, in the page
// and here alike.
constexpr int kMaxDepth = 64;

// Runs in the page: only what it captured before the page's scripts ran
// is trusted afterwards.
constexpr char kScript[] = R"JS((function () {
  'use strict';
  if (window.__lwvBridge) return;
  const BASE = %BASE%;
  const MENU_TOKEN = %MENU_TOKEN%;
  const BINDING = %BINDING%;
  const INT_MIN = %INT_MIN%;
  const INT_MAX = %INT_MAX%;
  // Where a receiver's encoding starts: it may nest less deeply than an
  // argument.
  const RECEIVER_DEPTH = 30;
  const apply = Reflect.apply;
  const XHR = XMLHttpRequest;
  const xhrOpen = XHR.prototype.open;
  const xhrSend = XHR.prototype.send;
  const xhrStatus = Object.getOwnPropertyDescriptor(XHR.prototype, 'status').get;
  const xhrText = Object.getOwnPropertyDescriptor(XHR.prototype, 'responseText').get;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const ErrorType = Error;
  const defineProperty = Object.defineProperty;
  const hasOwn = Object.prototype.hasOwnProperty;
  const keys = Object.keys;
  const isArray = Array.isArray;
  const push = Array.prototype.push;
  const split = String.prototype.split;
  const match = String.prototype.match;
  const mapGet = WeakMap.prototype.get;
  const mapSet = WeakMap.prototype.set;
  const mapHas = WeakMap.prototype.has;
  const isFinite = Number.isFinite;
  const isInteger = Number.isInteger;
  const trunc = Math.trunc;
  const random = crypto.getRandomValues;
  const cryptoObject = crypto;
  const addListener = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const globalObject = window;
  const isMain = window === window.top;
  const bind = window[BINDING];
  delete window[BINDING];
  defineProperty(window, '__lwvBridge', {value: true});

  function post(path, body, sync) {
    const request = new XHR();
    apply(xhrOpen, request, ['POST', BASE + path, !sync]);
    apply(xhrSend, request, [body]);
    if (!sync) return null;
    if (apply(xhrStatus, request, []) !== 200) return null;
    return parse(apply(xhrText, request, []));
  }

  const bytes = new Uint8Array(16);
  apply(random, cryptoObject, [bytes]);
  let secret = '';
  for (let i = 0; i < 16; i++) secret += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);

  const functionIds = new WeakMap();
  // Whether this context may call the functions only the main frame's
  // document may call (the set-up says).
  let mainContext = false;

  function encode(value, depth, seen) {
    if (value === undefined) return ['u'];
    if (value === null) return ['z'];
    const type = typeof value;
    if (type === 'boolean') return ['b', value];
    if (type === 'number') return ['n', isFinite(value) ? value : String(value)];
    if (type === 'string') return ['s', value];
    if (type === 'bigint') return ['n', Number(value)];
    if (type === 'function') {
      const id = apply(mapGet, functionIds, [value]);
      return id === undefined ? ['u'] : ['f', id[0], id[1]];
    }
    if (type !== 'object' || depth > %MAX_DEPTH% || value === globalObject) return ['u'];
    if (apply(mapHas, seen, [value])) return ['u'];
    apply(mapSet, seen, [value, true]);
    if (isArray(value)) {
      const items = [];
      for (let i = 0; i < value.length; i++) apply(push, items, [encode(value[i], depth + 1, seen)]);
      return ['a', items];
    }
    return ['o', encodeProperties(value, keys(value), [], depth, seen)];
  }

  // The properties `names` of `object` (already in `seen`), each read once
  // and encoded before the next is read, as the page's getters expect;
  // the first `read.length` were read already, into `read`.
  function encodeProperties(object, names, read, depth, seen) {
    const properties = [];
    for (let i = 0; i < names.length; i++) {
      const value = i < read.length ? read[i] : object[names[i]];
      apply(push, properties, [[names[i], encode(value, depth + 1, seen)]]);
    }
    return properties;
  }

  // The receiver of this context's last posted call, when it was an
  // object whose own properties all held primitives or functions: its
  // property names and values as read then, {k, v}; null otherwise. Such
  // values encode the same whenever they are === (a function's encoding
  // is its identity), so a call whose receiver has the same names with
  // === values, in order, encodes it as that call did. The engine keeps
  // that call's receiver, and the call leaves it out.
  let postedReceiver = null;

  // What a posted call's "t" is (undefined when it is left out) and what
  // postedReceiver becomes once the call is posted: [t, snapshot]. Reads
  // the receiver's properties as encode would, once each and in order.
  function receiverToPost(self) {
    if (self === null || typeof self !== 'object' || self === globalObject || isArray(self)) {
      return [encode(self, RECEIVER_DEPTH, new WeakMap()), null];
    }
    const seen = new WeakMap();
    apply(mapSet, seen, [self, true]);
    const names = keys(self);
    const values = [];
    for (let i = 0; i < names.length; i++) {
      const value = self[names[i]];
      apply(push, values, [value]);
      // An object may have changed inside since: the receiver goes in
      // full, encoded from the values read so far and read on from there.
      if (typeof value === 'object' && value !== null) {
        return [['o', encodeProperties(self, names, values, RECEIVER_DEPTH, seen)], null];
      }
    }
    const last = postedReceiver;
    let same = last !== null && last.k.length === names.length;
    for (let i = 0; same && i < names.length; i++) {
      same = last.k[i] === names[i] && last.v[i] === values[i];
    }
    if (same) return [undefined, last];
    return [['o', encodeProperties(self, names, values, RECEIVER_DEPTH, seen)],
            {k: names, v: values}];
  }

  function decode(value) {
    switch (value[0]) {
      case 'z': return null;
      case 'b': return value[1];
      case 'n': return typeof value[1] === 'number' ? value[1] : Number(value[1]);
      case 's': return value[1];
      case 'a': {
        const items = [];
        for (let i = 0; i < value[1].length; i++) items[i] = decode(value[1][i]);
        return items;
      }
      case 'o': {
        const object = {};
        for (let i = 0; i < value[1].length; i++) {
          defineProperty(object, value[1][i][0], {value: decode(value[1][i][1]),
              writable: true, enumerable: true, configurable: true});
        }
        return object;
      }
      case 'f': return makeFunction(value[1], value[2], value.length > 3 ? value[3] : null);
      default: return undefined;
    }
  }

  // The caller's stack, innermost first, without this script's frames.
  function callerStack() {
    const lines = apply(split, new ErrorType().stack || '', ['\n']);
    const frames = [];
    for (let i = 3; i < lines.length; i++) {
      const found = apply(match, lines[i],
          [/^\s*at (?:(.*?) \()?(.*?):(\d+):(\d+)\)?$/]);
      if (found) apply(push, frames, [{f: found[1] || '', u: found[2], l: +found[3], c: +found[4]}]);
    }
    return frames;
  }

  function encodeArguments(list) {
    const args = [];
    const seen = new WeakMap();
    for (let i = 0; i < list.length; i++) apply(push, args, [encode(list[i], 0, seen)]);
    return args;
  }

  // Whether an encoded value is of a contract's kind (the letters of
  // CefV8CallContract::arguments), as the handler will see it.
  function fitsKind(value, kind) {
    switch (kind) {
      case '.': return true;
      case 's': return value[0] === 's';
      case 'b': return value[0] === 'b';
      case 'i': return value[0] === 'n' && isInteger(value[1]) &&
                       value[1] >= INT_MIN && value[1] <= INT_MAX;
      case 'n': return value[0] === 'n' && typeof value[1] === 'number' &&
                       trunc(value[1]) >= INT_MIN && trunc(value[1]) <= INT_MAX;
      default: return false;
    }
  }

  function fitsKinds(kinds, args) {
    let optional = false;
    let index = 0;
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[k];
      if (kind === '|') { optional = true; continue; }
      if (kind === '*') return true;
      if (index === args.length) return optional;
      if (!fitsKind(args[index], kind)) return false;
      index++;
    }
    return index === args.length;
  }

  // A function whose calls wait for the embedder's answer.
  function waitingFunction(id) {
    return function () {
      const answer = post('call', stringify({n: secret, f: id,
                                              t: encode(this, RECEIVER_DEPTH, new WeakMap()),
                                              a: encodeArguments(arguments), s: callerStack()}),
                          true);
      if (answer === null) throw new ErrorType('The shell did not answer');
      if (apply(hasOwn, answer, ['x'])) throw new ErrorType(answer.x);
      return decode(answer.v);
    };
  }

  // A function with a call contract: judged and answered here at once;
  // every call, a refused one too (with its caller's stack), is posted
  // through the binding, and the embedder's handler runs it afterwards,
  // in order.
  function postingFunction(id, name, contract) {
    const kinds = '' + contract.a;
    const mainOnly = contract.m === true;
    const frameRefusal = '' + contract.fx;
    const argumentRefusal = '' + contract.ax;
    return function () {
      const args = encodeArguments(arguments);
      let refusal = null;
      if (mainOnly && !mainContext) {
        refusal = frameRefusal;
      } else if (!fitsKinds(kinds, args)) {
        refusal = argumentRefusal;
      }
      const receiver = receiverToPost(this);
      apply(bind, globalObject, [stringify({
        n: secret, f: id, m: name, t: receiver[0], a: args,
        p: refusal === null, x: refusal === null ? '' : refusal,
        s: refusal === null ? [] : callerStack()})]);
      postedReceiver = receiver[1];
      if (refusal !== null) throw new ErrorType(refusal);
      return true;
    };
  }

  function makeFunction(id, name, contract) {
    const f = contract !== null && typeof contract === 'object'
        ? postingFunction(id, name, contract) : waitingFunction(id);
    defineProperty(f, 'name', {value: name});
    apply(mapSet, functionIds, [f, [id, name]]);
    return f;
  }

  // The engine learns the secret from this context itself (the binding's
  // call names it), then answers the set-up that carries the secret.
  if (typeof bind !== 'function') return;
  apply(bind, globalObject, [secret]);
  const setup = post('setup', stringify({n: secret}), true);
  mainContext = setup !== null && setup.m === true;
  if (setup && isArray(setup.g)) {
    for (let i = 0; i < setup.g.length; i++) {
      globalObject[setup.g[i][0]] = decode(setup.g[i][1]);
    }
  }

  if (!isMain) return;
  defineProperty(window, 'close', {value: function close() {
    post('close', stringify({n: secret}), false);
  }, writable: true, configurable: true});
  let menu = null;
  function closeMenu() {
    if (menu && menu.parentNode) menu.parentNode.removeChild(menu);
    menu = null;
  }
  apply(addListener, window, ['contextmenu', function (event) {
    apply(preventDefault, event, []);
    closeMenu();
    post('menu', stringify({n: secret, x: event.clientX, y: event.clientY}), false);
  }, true]);
  apply(addListener, window, ['mousedown', function (event) {
    if (menu && !menu.contains(event.target)) {
      closeMenu();
      post('choice', stringify({n: secret, c: -1}), false);
    }
  }, true]);
  defineProperty(window, '__lwvMenu', {value: function (token, x, y, items) {
    if (token !== MENU_TOKEN) return;
    closeMenu();
    if (!items.length) return;
    menu = document.createElement('div');
    menu.setAttribute('style', 'position:fixed;z-index:2147483647;left:' + x + 'px;top:' + y +
        'px;background:#fff;color:#000;border:1px solid #888;box-shadow:2px 2px 6px #0004;' +
        'font:13px sans-serif;padding:4px 0;min-width:140px');
    for (let i = 0; i < items.length; i++) {
      const row = document.createElement(items[i][0] < 0 ? 'hr' : 'div');
      if (items[i][0] >= 0) {
        row.textContent = items[i][1];
        row.setAttribute('style', 'padding:3px 16px;cursor:default');
        const command = items[i][0];
        row.addEventListener('mouseenter', () => row.style.background = '#ddd');
        row.addEventListener('mouseleave', () => row.style.background = '');
        row.addEventListener('click', () => {
          closeMenu();
          post('choice', stringify({n: secret, c: command}), false);
        });
      }
      menu.appendChild(row);
    }
    (document.body || document.documentElement).appendChild(menu);
  }});
})();
)JS";

// Replaces only the first occurrence of `from`. Each placeholder appears once in kScript, so a
// second copy of one would be left as written.
void Replace(std::string* text, const std::string& from, const std::string& to) {
  const size_t at = text->find(from);
  if (at != std::string::npos) text->replace(at, from.size(), to);
}

// `depth` counts the nesting from the top value. Arrays and objects call this again with depth + 1
// for each item, so a value at depth 65 decodes as undefined while its shallower siblings still
// decode.
JsValue Decode(const Json& value, int depth) {
  // Anything that is not a non-empty array with a text tag, or that is nested deeper than
  // kMaxDepth, becomes undefined. So do unknown tags, such as "u", and known tags whose payload
  // has the wrong type, which fall to the last line.
  if (!value.is_array() || value.empty() || !value[0].is_string() || depth > kMaxDepth) {
    return JsUndefined();
  }
  const std::string& tag = value[0].get_ref<const std::string&>();
  // payload is null for a one-item array such as ["z"] or ["u"]; each tag below checks it before
  // using it.
  const Json* payload = value.size() > 1 ? &value[1] : nullptr;
  if (tag == "z") return JsNull();
  if (tag == "b" && payload && payload->is_boolean()) return payload->get<bool>();
  if (tag == "n" && payload) {
    if (payload->is_number()) return payload->get<double>();
    // Non-finite numbers arrive as text: "Infinity" and "-Infinity" become the two infinities, and
    // any other string, "NaN" included, becomes NaN.
    if (payload->is_string()) {
      const std::string text = payload->get<std::string>();
      if (text == "Infinity") return std::numeric_limits<double>::infinity();
      if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (tag == "s" && payload && payload->is_string()) return payload->get<std::string>();
  if (tag == "a" && payload && payload->is_array()) {
    JsArray items;
    // Each item is decoded one level deeper, and the items keep their order.
    for (const Json& item : *payload) items.push_back(Decode(item, depth + 1));
    return items;
  }
  if (tag == "o" && payload && payload->is_array()) {
    JsObject object;
    for (const Json& property : *payload) {
      // A malformed property (not a [name, value] pair with a text name) is skipped rather than
      // kept as undefined. The others are appended in the order sent, duplicate names included.
      if (!property.is_array() || property.size() != 2 || !property[0].is_string()) continue;
      object.emplace_back(property[0].get<std::string>(), Decode(property[1], depth + 1));
    }
    return object;
  }
  // Only an integer id makes a function. The name is left at its default when item 2 is missing or
  // is not text, and item 3 is not read when decoding.
  if (tag == "f" && payload && payload->is_number_integer()) {
    JsFunction function;
    function.id = payload->get<int64_t>();
    if (value.size() > 2 && value[2].is_string()) function.name = value[2].get<std::string>();
    return function;
  }
  return JsUndefined();
}

// Mirrors Decode: each JsValue alternative becomes the tagged array that the script's decode turns
// back into a page value.
Json Encode(const JsValue& value, int depth) {
  // Past kMaxDepth the value is sent as undefined, which matches the script's own cut-off in
  // encode.
  if (depth > kMaxDepth) return Json::array({"u"});
  const JsValue::Variant& v = value.value;
  if (std::holds_alternative<JsNull>(v)) return Json::array({"z"});
  if (auto* b = std::get_if<bool>(&v)) return Json::array({"b", *b});
  if (auto* d = std::get_if<double>(&v)) {
    if (std::isfinite(*d)) return Json::array({"n", *d});
    // Non-finite doubles go as text because JSON has no such numbers, and the script's decode
    // turns them back with Number(): negative infinity is sent as ["n", "-Infinity"].
    return Json::array({"n", std::isnan(*d) ? "NaN" : (*d > 0 ? "Infinity" : "-Infinity")});
  }
  if (auto* s = std::get_if<std::string>(&v)) return Json::array({"s", *s});
  if (auto* array = std::get_if<JsArray>(&v)) {
    Json items = Json::array();
    for (const JsValue& item : *array) items.push_back(Encode(item, depth + 1));
    return Json::array({"a", items});
  }
  if (auto* object = std::get_if<JsObject>(&v)) {
    Json properties = Json::array();
    for (const auto& property : *object) {
      properties.push_back(Json::array({property.first, Encode(property.second, depth + 1)}));
    }
    return Json::array({"o", properties});
  }
  if (auto* function = std::get_if<JsFunction>(&v)) {
    // Without a contract the script builds a function that waits for the answer. With one, the
    // fourth item is the object that postingFunction reads as a, m, fx and ax.
    if (!function->contract) return Json::array({"f", function->id, function->name});
    const JsCallContract& contract = *function->contract;
    return Json::array({"f", function->id, function->name,
                        Json{{"a", contract.arguments},
                             {"m", contract.main_frame_only},
                             {"fx", contract.frame_exception},
                             {"ax", contract.arguments_exception}}});
  }
  // Any alternative not matched above is sent as ["u"].
  return Json::array({"u"});
}

// A call's function, arguments and stack.
void DecodeCallRest(const Json& message, FunctionCall* call) {
  // Each argument is decoded from depth 0, so each one gets its own kMaxDepth budget, and they
  // keep the order in which the script sent them.
  call->function_id = IntMember(message, "f");
  for (const Json& argument : ArrayMember(message, "a")) {
    call->arguments.push_back(DecodeJsValue(argument));
  }
  // The frames stay innermost first, as the script's callerStack lists them.
  call->stack = DecodeStack(ArrayMember(message, "s"));
}

}  // namespace

// The placeholders are filled in one at a time, each with the text the script then uses as a
// constant when it runs.
std::string MakeBridgeScript(const std::string& base, const std::string& menu_token) {
  std::string script = kScript;
  // Text values are put in as JSON string literals, so a quote or backslash in them cannot end the
  // literal early. The numbers below are put in as plain digits.
  Replace(&script, "%BASE%", ToJsonText(base));
  Replace(&script, "%MENU_TOKEN%", ToJsonText(menu_token));
  Replace(&script, "%MAX_DEPTH%", std::to_string(kMaxDepth));
  Replace(&script, "%BINDING%", ToJsonText(std::string(kBridgeBinding)));
  // The int32 range that fitsKind checks for the kinds 'i' and 'n', from -2147483648 to
  // 2147483647.
  Replace(&script, "%INT_MIN%", std::to_string(std::numeric_limits<int32_t>::min()));
  Replace(&script, "%INT_MAX%", std::to_string(std::numeric_limits<int32_t>::max()));
  return script;
}

// Starts at depth 0, so the cap counts nesting from the value given.
Json EncodeJsValue(const JsValue& value) { return Encode(value, 0); }

JsValue DecodeJsValue(const Json& value) { return Decode(value, 0); }

FunctionCall DecodeFunctionCall(const Json& message) {
  FunctionCall call;
  // Read in place: the receiver is most of a call (the object's other
  // properties too).
  const Json* receiver = Member(message, "t");
  // Without "t" the receiver stays as a default FunctionCall has it.
  if (receiver) call.receiver = DecodeJsValue(*receiver);
  DecodeCallRest(message, &call);
  return call;
}

bool DecodePostedCall(const Json& message, std::shared_ptr<const JsValue>* last_receiver,
                      FunctionCall* call) {
  const Json* receiver = Member(message, "t");
  // A message with "t" makes a new shared value and replaces the pointer, so the previous receiver
  // is never changed in place.
  if (receiver) {
    *last_receiver = std::make_shared<const JsValue>(DecodeJsValue(*receiver));
  } else if (!*last_receiver) {
    // Refused before anything is written to `call`: without "t" there is no earlier receiver to
    // fall back on.
    return false;
  }
  // The kept receiver is copied into the call, so the copy behind `last_receiver` stays unchanged
  // for the context's next posted call.
  call->receiver = **last_receiver;
  DecodeCallRest(message, call);
  return true;
}

std::vector<StackFrameInfo> DecodeStack(const Json& frames) {
  std::vector<StackFrameInfo> stack;
  // Anything other than an array gives an empty stack.
  if (!frames.is_array()) return stack;
  for (const Json& frame : frames) {
    StackFrameInfo info;
    // Each element yields one entry, even one whose members are missing. "f" arrives as "" for a
    // frame the script found no function name for.
    info.function_name = StringMember(frame, "f");
    info.script_name = StringMember(frame, "u");
    // Line and column are narrowed to int.
    info.line = static_cast<int>(IntMember(frame, "l"));
    info.column = static_cast<int>(IntMember(frame, "c"));
    stack.push_back(std::move(info));
  }
  return stack;
}

}  // namespace cef_runtime
