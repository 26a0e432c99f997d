// Script values of a page, on the renderer side. Everything here is used on
// TID_RENDERER only.
//
// What the embedder creates (objects, functions bound to a CefV8Handler,
// plain values) and sets on a context's global object during
// OnContextCreated is what the page finds on `window` before its own
// scripts run; the page may change it afterwards. When the page calls such
// a function, the handler's Execute runs on TID_RENDERER while the page
// waits for the result: it must not wait for the page itself (a function
// with a call contract, below, may be answered in the page instead).
//
// Values are the layer's own copies: a value the page passes to a function
// is a snapshot of the page's value at the call, and the embedder's objects
// are copied into the page when the context is set up.

#ifndef CEF_INCLUDE_CEF_V8_H_
#define CEF_INCLUDE_CEF_V8_H_

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"

class CefV8Exception;
class CefV8Handler;
class CefV8StackFrame;
class CefV8Value;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

// The script context of one frame's document.
class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the script that is running now (the caller of the
  // function whose handler runs), or null when no script runs.
  static CefRefPtr<CefV8Context> GetCurrentContext();

  // False once its document went away.
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;

  // The global object (`window`).
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;

  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};

// A function implemented by the embedder.
class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  // The page called the function `name` on `object` with `arguments`.
  // Return true when handled: then a non-empty `exception` is thrown into
  // the calling script as an Error with that message, otherwise `retval`
  // (undefined when null) is the call's result. False: the call returns
  // undefined.
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

// ---- Layer extension: call contracts (CEF has no counterpart) ----
//
// A function whose every call the page can judge by itself need not make
// the page wait for Execute. A CefV8Handler that also implements
// CefV8CallContractSource is asked, when a context it put functions on is
// set up, for each function's contract; an engine whose page would
// otherwise wait for the handler (the Chromium engine) then checks the
// call in the page against the contract, answers it there at once (true,
// or the contract's exception thrown) and hands the call to Execute
// afterwards, on TID_RENDERER, in call order, refused calls included (so
// the handler still sees, logs and judges every call; the current stack
// trace is the caller's for a refused call, empty for one the page
// accepted, which costs the page nothing to collect). That later
// Execute's retval and exception go nowhere; the layer logs a warning
// when they disagree with the page's answer. An engine that runs the
// handler while the page waits (the in-process engine) ignores contracts.
struct CefV8CallContract {
  // The arguments accepted, one letter per argument in order: 's' a
  // string, 'b' a bool, 'i' a number that IsInt, 'n' a number whose
  // truncation toward zero is a 32-bit signed integer (NaN and the
  // infinities are not), '.' any value. Letters after '|' are optional (the
  // call may stop before any of them); a final '*' accepts any further
  // arguments, and "*" alone anything. An unknown letter accepts nothing.
  std::string arguments;
  // Calls from a context whose frame is not the main frame are refused
  // (checked first) with `frame_exception`.
  bool main_frame_only = false;
  std::string frame_exception;
  // Thrown for arguments that do not fit `arguments`.
  std::string arguments_exception;
};

class CefV8CallContractSource {
 public:
  // Whether the calls of the handler's function `name` follow a contract,
  // and which. With one, Execute must answer each call the contract
  // accepts with the bool true and refuse each call it refuses with the
  // contract's exception text, and must not need the page to wait: the
  // page has its answer before Execute runs. TID_RENDERER.
  virtual bool GetCallContract(const CefString& name, CefV8CallContract& contract) = 0;

 protected:
  virtual ~CefV8CallContractSource() = default;
};

// Accessors and interceptors are not supported; the types exist for the
// creation signature.
class CefV8Accessor : public virtual CefBaseRefCounted {};
class CefV8Interceptor : public virtual CefBaseRefCounted {};

class CefV8Value : public virtual CefBaseRefCounted {
 public:
  typedef cef_v8_propertyattribute_t PropertyAttribute;

  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // Accessor and interceptor must be null.
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                            CefRefPtr<CefV8Interceptor> interceptor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                              CefRefPtr<CefV8Handler> handler);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  // A number that is a whole number within the 32-bit signed (IsInt) or
  // unsigned (IsUInt) range: 1.0 is one, 1.5 and 3e9 (for IsInt) are not.
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  // Any number.
  virtual bool IsDouble() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsFunction() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  // The value as the type asked for; false, 0 or "" when it is not one.
  virtual bool GetBoolValue() = 0;
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefString GetStringValue() = 0;

  // Objects and arrays: own properties by key or index. Setters fail on
  // other types and on read-only properties.
  virtual bool HasValue(const CefString& key) = 0;
  virtual bool HasValue(int index) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                        PropertyAttribute attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  virtual bool DeleteValue(const CefString& key) = 0;
  // The keys in insertion order.
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;
  virtual int GetArrayLength() = 0;

  // Functions.
  virtual CefString GetFunctionName() = 0;
  virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
};

// An exception a script threw.
class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetMessage() = 0;
  virtual CefString GetScriptResourceName() = 0;
  virtual int GetLineNumber() = 0;
  virtual int GetStartColumn() = 0;
};

// The script call stack at some moment, innermost frame first.
class CefV8StackTrace : public virtual CefBaseRefCounted {
 public:
  // The stack of the script that is running now (the one calling into the
  // embedder), at most `frame_limit` frames; not valid when no script
  // runs.
  static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);

  virtual bool IsValid() = 0;
  virtual int GetFrameCount() = 0;
  virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

class CefV8StackFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual CefString GetScriptName() = 0;
  virtual CefString GetScriptNameOrSourceURL() = 0;
  virtual CefString GetFunctionName() = 0;
  virtual int GetLineNumber() = 0;
  virtual int GetColumn() = 0;
};

#endif  // CEF_INCLUDE_CEF_V8_H_
