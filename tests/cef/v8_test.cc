// The renderer side's script objects: values and their types, objects with
// attributes, contexts exported to the engine, and the page's calls of
// embedder functions run on TID_RENDERER.

#include "runtime/v8_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/support/cef_runtime.h"

namespace cef_runtime {
namespace {

using lwv_test::ScopedCefRuntime;

// Runs `body` on TID_RENDERER and waits for it.
void OnRenderer(const std::function<void()>& body) {
  // body and done are passed as raw pointers. They stay valid because this function waits on the
  // future before returning.
  std::promise<void> done;
  ASSERT_TRUE(CefPostTask(TID_RENDERER,
                          CefCreateClosureTask(base::BindOnce(
                              [](const std::function<void()>* run, std::promise<void>* finished) {
                                (*run)();
                                // A fatal ASSERT inside body only returns from body's own lambda,
                                // so set_value still runs and the waiting thread is released.
                                finished->set_value();
                              },
                              &body, &done))));
  done.get_future().wait();
}

// "flag,flag b=.. i=.. u=.. d=.. s=.. len=.. name=.." with only the flags
// that hold and the getters that are not their defaults.
std::string Describe(CefRefPtr<CefV8Value> value) {
  // A null value prints as "null pointer", so a failed create shows up as a readable mismatch.
  if (!value) return "null pointer";
  std::ostringstream out;
  const std::pair<bool, const char*> flags[] = {
      {value->IsUndefined(), "undefined"}, {value->IsNull(), "null"},
      {value->IsBool(), "bool"},           {value->IsInt(), "int"},
      {value->IsUInt(), "uint"},           {value->IsDouble(), "double"},
      {value->IsString(), "string"},       {value->IsObject(), "object"},
      {value->IsArray(), "array"},         {value->IsFunction(), "function"}};
  // The flags are joined by commas in the order listed. For example, CreateInt(-1) holds int and
  // double but not uint, giving "int,double i=-1 d=-1".
  const char* separator = "";
  for (const auto& flag : flags) {
    if (!flag.first) continue;
    out << separator << flag.second;
    separator = ",";
  }
  // Getters that return false, zero or empty are left out, so CreateBool(false) prints only "bool"
  // and an empty string prints only "string".
  if (value->GetBoolValue()) out << " b=true";
  if (value->GetIntValue() != 0) out << " i=" << value->GetIntValue();
  if (value->GetUIntValue() != 0) out << " u=" << value->GetUIntValue();
  if (value->GetDoubleValue() != 0) out << " d=" << value->GetDoubleValue();
  if (!value->GetStringValue().empty()) out << " s=" << value->GetStringValue().ToString();
  if (value->GetArrayLength() != 0) out << " len=" << value->GetArrayLength();
  if (!value->GetFunctionName().empty()) out << " name=" << value->GetFunctionName().ToString();
  return out.str();
}

// A plain value as text; function ids become "#1", "#2"... in order of
// first appearance ("#0" stays 0), so equal ids show as equal labels.
class JsText {
 public:
  // Each JsText object numbers function ids from #1. Because Text builds a new one per call,
  // labels from separate Text calls cannot be compared.
  std::string operator()(const JsValue& value) {
    std::ostringstream out;
    Write(value, out);
    return out.str();
  }

 private:
  void Write(const JsValue& value, std::ostringstream& out) {
    const JsValue::Variant& v = value.value;
    // Exactly one branch matches each alternative. Numbers use the stream's default format, so 119
    // prints as "119" and 0.5 as "0.5".
    if (std::holds_alternative<JsUndefined>(v)) {
      out << "undefined";
    } else if (std::holds_alternative<JsNull>(v)) {
      out << "null";
    } else if (auto* b = std::get_if<bool>(&v)) {
      out << (*b ? "true" : "false");
    } else if (auto* d = std::get_if<double>(&v)) {
      out << *d;
    } else if (auto* s = std::get_if<std::string>(&v)) {
      // Strings are quoted without escaping, which is enough for the plain values these tests use.
      out << '"' << *s << '"';
    } else if (auto* f = std::get_if<JsFunction>(&v)) {
      out << "f" << Label(f->id) << ":" << f->name;
    } else if (auto* array = std::get_if<JsArray>(&v)) {
      out << "[";
      for (size_t i = 0; i < array->size(); ++i) {
        if (i) out << ",";
        Write((*array)[i], out);
      }
      out << "]";
    } else if (auto* object = std::get_if<JsObject>(&v)) {
      // Members are printed in the order the JsObject vector holds them, which is the order the
      // expected strings depend on.
      out << "{";
      for (size_t i = 0; i < object->size(); ++i) {
        if (i) out << ",";
        out << (*object)[i].first << ":";
        Write((*object)[i].second, out);
      }
      out << "}";
    }
  }

  // Id 0 is never numbered, so a function without a context reads "#0".
  std::string Label(int64_t id) {
    if (id == 0) return "#0";
    // size() is read before emplace inserts, so the first id gets 1. A repeated id keeps its first
    // label: ids 40, 17, 40 print as #1, #2, #1.
    auto found = labels_.emplace(id, static_cast<int>(labels_.size()) + 1).first;
    return "#" + std::to_string(found->second);
  }

  std::map<int64_t, int> labels_;
};

std::string Text(const JsValue& value) { return JsText()(value); }

// What a handler saw during one Execute.
struct Seen {
  std::string name;
  std::string receiver;
  std::vector<std::string> arguments;
  CefRefPtr<CefV8Context> current_context;
  // The frames come from CefV8StackTrace::GetCurrent(20), so at most 20 are kept.
  std::vector<std::string> stack;  // "function@script:line:column"
};

using ExecuteBody = std::function<bool(const CefV8ValueList& arguments,
                                       CefRefPtr<CefV8Value>& retval, CefString& exception)>;

// Without a body, Execute answers every call with true. The Seen records in calls let a test check
// what the call looked like from inside.
class TestHandler : public CefV8Handler {
 public:
  explicit TestHandler(ExecuteBody body = nullptr) : body_(std::move(body)) {}

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    Seen seen;
    seen.name = name.ToString();
    // The receiver and arguments are converted inside the call. The expected values show their
    // functions as "#0" there.
    seen.receiver = Text(ToJsValue(object));
    for (const auto& argument : arguments) seen.arguments.push_back(Text(ToJsValue(argument)));
    seen.current_context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefV8StackTrace> trace = CefV8StackTrace::GetCurrent(20);
    // The trace may be null, for example off the renderer thread, so the loop checks it before
    // each use.
    for (int i = 0; trace && i < trace->GetFrameCount(); ++i) {
      CefRefPtr<CefV8StackFrame> frame = trace->GetFrame(i);
      seen.stack.push_back(
          frame->GetFunctionName().ToString() + "@" + frame->GetScriptNameOrSourceURL().ToString() +
          ":" + std::to_string(frame->GetLineNumber()) + ":" + std::to_string(frame->GetColumn()));
    }
    calls.push_back(std::move(seen));
    // A body decides the outcome on its own through its return value, retval and exception.
    if (body_) return body_(arguments, retval, exception);
    retval = CefV8Value::CreateBool(true);
    return true;
  }

  std::vector<Seen> calls;

 private:
  ExecuteBody body_;
  IMPLEMENT_REFCOUNTING(TestHandler);
};

// Overrides nothing. It serves only to show that CreateObject refuses an object with an accessor.
class TestAccessor : public CefV8Accessor {
  IMPLEMENT_REFCOUNTING(TestAccessor);
};

class V8Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_.initialized()); }
  // Releases every context on the renderer thread, so no context or exported function id carries
  // over into the next test.
  void TearDown() override { OnRenderer(&ReleaseAllV8Contexts); }

  // Sets `function` on the context's global object as `name` and exports
  // the context; the id the page would call it by.
  static int64_t ExportFunction(CefRefPtr<CefV8Context> context, const std::string& name,
                                CefRefPtr<CefV8Value> function) {
    // Exporting the whole context and searching its globals yields the id the page would use.
    // std::get throws if the named global did not export as a function, and 0 means the name was
    // not found.
    context->GetGlobal()->SetValue(name, function, V8_PROPERTY_ATTRIBUTE_NONE);
    for (const auto& global : ExportContextSetup(context).globals) {
      if (global.first == name) return std::get<JsFunction>(global.second.value).id;
    }
    return 0;
  }

  ScopedCefRuntime runtime_;
};

TEST_F(V8Test, ValueTypesAndGetters) {
  struct Case {
    const char* label;
    std::function<CefRefPtr<CefV8Value>()> create;
    const char* expected;
  };
  // Numbers report every type their value fits. 7 is int, uint and double; -1 is not uint;
  // 4294967295 and 3e9 fit uint but not int; -2147483648 fits int; 1.5 and NaN are only double.
  const Case cases[] = {
      {"undefined", [] { return CefV8Value::CreateUndefined(); }, "undefined"},
      {"null", [] { return CefV8Value::CreateNull(); }, "null"},
      {"true", [] { return CefV8Value::CreateBool(true); }, "bool b=true"},
      {"false", [] { return CefV8Value::CreateBool(false); }, "bool"},
      {"int 7", [] { return CefV8Value::CreateInt(7); }, "int,uint,double i=7 u=7 d=7"},
      {"int -1", [] { return CefV8Value::CreateInt(-1); }, "int,double i=-1 d=-1"},
      {"uint max", [] { return CefV8Value::CreateUInt(4294967295u); },
       "uint,double u=4294967295 d=4.29497e+09"},
      {"double 1.0", [] { return CefV8Value::CreateDouble(1.0); }, "int,uint,double i=1 u=1 d=1"},
      {"double 1.5", [] { return CefV8Value::CreateDouble(1.5); }, "double d=1.5"},
      {"double 3e9", [] { return CefV8Value::CreateDouble(3e9); },
       "uint,double u=3000000000 d=3e+09"},
      {"double -2147483648", [] { return CefV8Value::CreateDouble(-2147483648.0); },
       "int,double i=-2147483648 d=-2.14748e+09"},
      {"NaN", [] { return CefV8Value::CreateDouble(std::nan("")); }, "double d=nan"},
      {"string", [] { return CefV8Value::CreateString("text"); }, "string s=text"},
      {"empty string", [] { return CefV8Value::CreateString(""); }, "string"},
      {"object", [] { return CefV8Value::CreateObject(nullptr, nullptr); }, "object"},
      // Arrays and functions are objects, as in script.
      {"array", [] { return CefV8Value::CreateArray(2); }, "object,array len=2"},
      {"function", [] { return CefV8Value::CreateFunction("log", new TestHandler()); },
       "object,function name=log"},
  };
  OnRenderer([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      CefRefPtr<CefV8Value> value = c.create();
      // Describe runs before ASSERT_TRUE(value) because it handles null, so a refused create
      // reports "null pointer" instead of crashing.
      EXPECT_EQ(Describe(value), c.expected);
      ASSERT_TRUE(value);
      EXPECT_TRUE(value->IsValid());
      EXPECT_TRUE(value->IsSame(value));
    }
    // What cannot be created.
    EXPECT_FALSE(CefV8Value::CreateArray(-1));
    EXPECT_FALSE(CefV8Value::CreateFunction("f", nullptr));
    EXPECT_FALSE(CefV8Value::CreateObject(new TestAccessor(), nullptr));
  });
}

TEST_F(V8Test, SamenessIsIdentityForObjectsAndEqualityForTheRest) {
  OnRenderer([] {
    struct Case {
      const char* label;
      CefRefPtr<CefV8Value> a, b;
      bool same;
    };
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    CefRefPtr<CefV8Handler> handler = new TestHandler();
    // Objects, arrays and functions are the same only when they are one instance. Other values
    // compare by value, so int 1 equals double 1.0, but true does not equal 1 and undefined does
    // not equal null.
    const Case cases[] = {
        {"one object", object, object, true},
        {"two empty objects", object, CefV8Value::CreateObject(nullptr, nullptr), false},
        {"two empty arrays", CefV8Value::CreateArray(0), CefV8Value::CreateArray(0), false},
        {"two functions of one handler", CefV8Value::CreateFunction("f", handler),
         CefV8Value::CreateFunction("f", handler), false},
        {"int and double", CefV8Value::CreateInt(1), CefV8Value::CreateDouble(1.0), true},
        {"different numbers", CefV8Value::CreateInt(1), CefV8Value::CreateInt(2), false},
        {"equal strings", CefV8Value::CreateString("a"), CefV8Value::CreateString("a"), true},
        {"different strings", CefV8Value::CreateString("a"), CefV8Value::CreateString("b"), false},
        {"undefined twice", CefV8Value::CreateUndefined(), CefV8Value::CreateUndefined(), true},
        {"undefined and null", CefV8Value::CreateUndefined(), CefV8Value::CreateNull(), false},
        {"true and 1", CefV8Value::CreateBool(true), CefV8Value::CreateInt(1), false},
        {"null pointer", CefV8Value::CreateNull(), nullptr, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // The value on the left is never null; only the argument can be.
      EXPECT_EQ(c.a->IsSame(c.b), c.same);
    }
  });
}

std::string Keys(CefRefPtr<CefV8Value> value) {
  std::vector<CefString> keys;
  // GetKeys returning false, as it does for a string, becomes "refused", which tells it apart from
  // an object with no keys.
  if (!value->GetKeys(keys)) return "refused";
  std::string text;
  for (const CefString& key : keys) text += (text.empty() ? "" : ",") + key.ToString();
  return text;
}

TEST_F(V8Test, ObjectPropertiesKeepTheirOrderAndAttributes) {
  OnRenderer([] {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    auto set = [&](const char* key, int value, cef_v8_propertyattribute_t attribute) {
      return object->SetValue(key, CefV8Value::CreateInt(value), attribute);
    };
    EXPECT_TRUE(set("b", 1, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(set("a", 2, V8_PROPERTY_ATTRIBUTE_READONLY));
    EXPECT_TRUE(set("hidden", 3, V8_PROPERTY_ATTRIBUTE_DONTENUM));
    EXPECT_TRUE(set("kept", 4, V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    EXPECT_TRUE(set("c", 5, V8_PROPERTY_ATTRIBUTE_NONE));
    // Keys follow insertion order and leave out the DONTENUM property, although HasValue and
    // GetValue still find it.
    EXPECT_EQ(Keys(object), "b,a,kept,c");
    EXPECT_TRUE(object->HasValue("hidden"));
    EXPECT_EQ(object->GetValue("hidden")->GetIntValue(), 3);

    // Setting again keeps the place; a read-only property refuses.
    EXPECT_TRUE(set("b", 10, V8_PROPERTY_ATTRIBUTE_NONE));
    // The read-only "a" keeps 2 and the set reports false.
    EXPECT_FALSE(set("a", 20, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ(object->GetValue("a")->GetIntValue(), 2);
    EXPECT_FALSE(object->SetValue("d", nullptr, V8_PROPERTY_ATTRIBUTE_NONE));

    EXPECT_FALSE(object->DeleteValue("kept"));
    EXPECT_TRUE(object->DeleteValue("b"));
    // Deleting a property that is absent still succeeds; only the DONTDELETE "kept" refuses.
    EXPECT_TRUE(object->DeleteValue("never there"));
    EXPECT_FALSE(object->HasValue("b"));
    EXPECT_TRUE(object->GetValue("b")->IsUndefined());
    // A deleted and re-added key moves to the end of the order: "a,kept,c,b".
    EXPECT_TRUE(set("b", 30, V8_PROPERTY_ATTRIBUTE_NONE));  // comes back at the end
    EXPECT_EQ(Keys(object), "a,kept,c,b");
    EXPECT_EQ(object->GetValue("c")->GetIntValue(), 5);

    // Named properties belong to objects, elements to arrays.
    CefRefPtr<CefV8Value> text = CefV8Value::CreateString("s");
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(1);
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("f", new TestHandler());
    // Strings, arrays and functions refuse every named-property operation. GetValue returns null
    // for them, not undefined.
    for (CefRefPtr<CefV8Value> other : {text, array, function}) {
      SCOPED_TRACE(Describe(other));
      EXPECT_FALSE(other->SetValue("k", text, V8_PROPERTY_ATTRIBUTE_NONE));
      EXPECT_FALSE(other->HasValue("k"));
      EXPECT_FALSE(other->GetValue("k"));
      EXPECT_FALSE(other->DeleteValue("k"));
    }
    // A plain object refuses index access the other way round.
    EXPECT_FALSE(object->SetValue(0, text));
    EXPECT_FALSE(object->GetValue(0));
    EXPECT_EQ(Keys(text), "refused");
  });
}

TEST_F(V8Test, ArraysGrowWithHoles) {
  OnRenderer([] {
    // CreateArray(1) has length 1 but no element at 0, so index 0 is a hole.
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(1);
    EXPECT_FALSE(array->HasValue(0));
    EXPECT_TRUE(array->GetValue(0)->IsUndefined());
    EXPECT_TRUE(array->SetValue(3, CefV8Value::CreateString("x")));
    // Writing index 3 grows the length to 4 and leaves 0 to 2 as holes, so Keys lists only "3".
    EXPECT_EQ(array->GetArrayLength(), 4);
    EXPECT_TRUE(array->HasValue(3));
    EXPECT_EQ(array->GetValue(3)->GetStringValue().ToString(), "x");
    EXPECT_EQ(Keys(array), "3");
    EXPECT_TRUE(array->GetValue(99)->IsUndefined());
    // A negative index gives null, while an index beyond the end gives undefined.
    EXPECT_FALSE(array->GetValue(-1));
    EXPECT_FALSE(array->SetValue(-1, CefV8Value::CreateNull()));
    // Index 0x7fffffff is refused and the length stays 4.
    EXPECT_FALSE(array->SetValue(0x7fffffff, CefV8Value::CreateNull()));
    EXPECT_EQ(array->GetArrayLength(), 4);
    // Holes export as undefined.
    EXPECT_EQ(Text(ToJsValue(array)), "[undefined,undefined,undefined,\"x\"]");
  });
}

TEST_F(V8Test, ExportTurnsTheGlobalIntoPlainValuesWithFunctionIds) {
  OnRenderer([] {
    CefRefPtr<CefV8Context> context = CreateV8Context(1, nullptr, nullptr);
    ASSERT_TRUE(context);
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Handler> handler = new TestHandler();
    CefRefPtr<CefV8Value> log = CefV8Value::CreateFunction("log", handler);
    CefRefPtr<CefV8Value> close = CefV8Value::CreateFunction("close", handler);

    CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
    const auto none = V8_PROPERTY_ATTRIBUTE_NONE;
    shell->SetValue("version", CefV8Value::CreateString("1.2"), none);
    shell->SetValue("major", CefV8Value::CreateInt(119), none);
    shell->SetValue("internal", CefV8Value::CreateBool(false), none);
    shell->SetValue("missing", CefV8Value::CreateNull(), none);
    shell->SetValue("log", log, none);
    shell->SetValue("close", close, none);
    shell->SetValue("alias", log, none);
    CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(0);
    list->SetValue(0, CefV8Value::CreateDouble(0.5));
    // The array's element is its own ancestor. The export cuts it to undefined, like "self" and
    // like "window" on the global.
    list->SetValue(1, shell);  // an ancestor: the cycle is cut
    shell->SetValue("list", list, none);
    shell->SetValue("self", shell, none);
    global->SetValue("skarnShell", shell, V8_PROPERTY_ATTRIBUTE_READONLY);
    global->SetValue("window", global, none);
    global->SetValue("top", log, none);

    const ContextSetup setup = ExportContextSetup(context);
    // Ids are labelled in order of appearance: log #1, close #2, alias the same #1 as log, top
    // again #1. READONLY on skarnShell does not change its export.
    EXPECT_EQ(Text(setup.globals),
              "{skarnShell:{version:\"1.2\",major:119,internal:false,missing:null,"
              "log:f#1:log,close:f#2:close,alias:f#1:log,list:[0.5,undefined],self:undefined},"
              "window:undefined,top:f#1:log}");
    // Exporting again names the functions by the same ids.
    EXPECT_EQ(setup.globals, ExportContextSetup(context).globals);

    // Another context's export gives the same function other ids.
    CefRefPtr<CefV8Context> other = CreateV8Context(2, nullptr, nullptr);
    other->GetGlobal()->SetValue("log", log, none);
    // The exported globals are in order skarnShell, window, top, so back() is "top", which holds
    // log.
    const JsValue log_here = setup.globals.back().second;
    const JsValue log_there = ExportContextSetup(other).globals.front().second;
    EXPECT_NE(std::get<JsFunction>(log_here.value).id, std::get<JsFunction>(log_there.value).id);

    // Without a context a function has no id to be called by.
    EXPECT_EQ(Text(ToJsValue(log)), "f#0:log");
    EXPECT_EQ(Text(ToJsValue(nullptr)), "undefined");

    // The cycles would keep the objects alive.
    shell->DeleteValue("self");
    list->SetValue(1, CefV8Value::CreateNull());
    global->DeleteValue("window");
  });
}

TEST_F(V8Test, DeepNestingEndsAtTheDepthLimitBothWays) {
  OnRenderer([] {
    constexpr int kLevels = 5000;
    CefRefPtr<CefV8Value> outer = CefV8Value::CreateObject(nullptr, nullptr);
    CefRefPtr<CefV8Value> inner = outer;
    // Builds a chain 5000 objects deep through "next".
    for (int i = 0; i < kLevels; ++i) {
      CefRefPtr<CefV8Value> next = CefV8Value::CreateObject(nullptr, nullptr);
      inner->SetValue("next", next, V8_PROPERTY_ATTRIBUTE_NONE);
      inner = next;
    }
    JsValue exported = ToJsValue(outer);
    int depth = 0;
    // Follows the first member of each level. The export stops at a depth limit, so depth lands
    // between 10 and 5000 rather than at either end.
    for (const JsValue* v = &exported; std::holds_alternative<JsObject>(v->value); ++depth) {
      v = &std::get<JsObject>(v->value).front().second;
    }
    EXPECT_GT(depth, 10);
    EXPECT_LT(depth, kLevels);
    // Taken apart from the outside in, so nothing recurses deeply.
    for (CefRefPtr<CefV8Value> level = outer; level && level->HasValue("next");) {
      CefRefPtr<CefV8Value> next = level->GetValue("next");
      level->DeleteValue("next");
      level = next;
    }

    JsValue nested = JsArray{};
    // Wraps the value 5000 times, making the deepest array empty and the outermost one the result.
    for (int i = 0; i < kLevels; ++i) {
      JsArray wrapper;
      wrapper.push_back(std::move(nested));
      nested = std::move(wrapper);
    }
    CefRefPtr<CefV8Value> imported = FromJsValue(nested);
    depth = 0;
    // The import also stops at a depth limit, measured here by following element 0 while it is
    // still an array.
    for (CefRefPtr<CefV8Value> v = imported; v->IsArray(); ++depth) v = v->GetValue(0);
    EXPECT_GT(depth, 10);
    EXPECT_LT(depth, kLevels);
    while (!std::get<JsArray>(nested.value).empty()) {
      // The inner value is moved into a local first, so the outer array is not destroyed while its
      // element is still being moved from. Unwrapping level by level keeps destruction from
      // recursing 5000 deep.
      JsValue next = std::move(std::get<JsArray>(nested.value).front());
      nested = std::move(next);
    }
  });
}

TEST_F(V8Test, APageCallReachesExecuteInItsContext) {
  OnRenderer([] {
    CefRefPtr<CefV8Context> context = CreateV8Context(7, nullptr, nullptr);
    CefRefPtr<TestHandler> handler = new TestHandler();
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("setupRequestHandling", handler);
    const int64_t id = ExportFunction(context, "setup", function);
    const int64_t other_id =
        ExportFunction(context, "other", CefV8Value::CreateFunction("other", handler));
    // A zero id would mean ExportFunction did not find "setup" among the globals.
    ASSERT_NE(id, 0);

    FunctionCall call;
    call.context = 7;
    call.function_id = id;
    call.receiver = JsObject{{"kind", "shell"}};
    call.arguments = {JsUndefined(),
                      JsNull(),
                      true,
                      2.5,
                      "frame",
                      JsArray{1, JsArray{2}},
                      JsObject{{"k", "v"}},
                      JsFunction{other_id, "other"},
                      JsFunction{999999, "pageFunction"}};
    for (int i = 0; i < 25; ++i) {
      call.stack.push_back({"app.js", "f" + std::to_string(i), 10 + i, i});
    }
    const FunctionResult result = CallV8Function(call);
    EXPECT_FALSE(result.threw);
    EXPECT_EQ(Text(result.value), "true");

    ASSERT_EQ(handler->calls.size(), 1u);
    const Seen& seen = handler->calls[0];
    EXPECT_EQ(seen.name, "setupRequestHandling");
    EXPECT_EQ(seen.receiver, "{kind:\"shell\"}");
    // Inside the handler every function argument converts with id 0, including the unknown id
    // 999999, which still arrives as a function carrying its name.
    EXPECT_EQ(seen.arguments,
              (std::vector<std::string>{"undefined", "null", "true", "2.5", "\"frame\"", "[1,[2]]",
                                        "{k:\"v\"}", "f#0:other", "f#0:pageFunction"}));
    ASSERT_TRUE(seen.current_context);
    EXPECT_TRUE(seen.current_context->IsSame(context));
    // The context was created with a null browser and a null frame, so both getters return null.
    EXPECT_FALSE(seen.current_context->GetBrowser());
    EXPECT_FALSE(seen.current_context->GetFrame());
    // Only the first 20 frames are kept: f0 at 10:0 through f19 at 10 + 19 = 29, column 19.
    ASSERT_EQ(seen.stack.size(), 20u);  // the limit asked for
    EXPECT_EQ(seen.stack.front(), "f0@app.js:10:0");
    EXPECT_EQ(seen.stack.back(), "f19@app.js:29:19");

    // Outside the call there is no current script.
    EXPECT_FALSE(CefV8Context::GetCurrentContext());
    CefRefPtr<CefV8StackTrace> trace = CefV8StackTrace::GetCurrent(20);
    ASSERT_TRUE(trace);
    // Outside a call, GetCurrent returns a trace object, but it is invalid and has no frames.
    EXPECT_FALSE(trace->IsValid());
    EXPECT_EQ(trace->GetFrameCount(), 0);
  });
}

TEST_F(V8Test, FunctionsThePageHandsBackAreTheEmbeddersOwn) {
  OnRenderer([] {
    CefRefPtr<CefV8Context> context = CreateV8Context(3, nullptr, nullptr);
    CefRefPtr<CefV8Value> callback = CefV8Value::CreateFunction("callback", new TestHandler());
    CefRefPtr<CefV8Value> received;
    CefRefPtr<TestHandler> handler = new TestHandler(
        [&](const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString&) {
          received = arguments.at(0);
          // A function returned to the page can be called there.
          retval = CefV8Value::CreateFunction("made", new TestHandler());
          return true;
        });
    const int64_t register_id =
        ExportFunction(context, "register", CefV8Value::CreateFunction("register", handler));
    const int64_t callback_id = ExportFunction(context, "callback", callback);

    FunctionCall call;
    call.context = 3;
    call.function_id = register_id;
    call.arguments = {JsFunction{callback_id, "callback"}};
    const FunctionResult result = CallV8Function(call);
    ASSERT_TRUE(received);
    // A function the page passes back by its exported id arrives as the very same CefV8Value, not
    // a copy.
    EXPECT_TRUE(received->IsSame(callback));

    // The function returned by the handler is exported with a fresh id in context 3, and calling
    // that id reaches its default handler, which answers true.
    const JsFunction made = std::get<JsFunction>(result.value.value);
    EXPECT_EQ(made.name, "made");
    FunctionCall again;
    again.context = 3;
    again.function_id = made.id;
    EXPECT_EQ(Text(CallV8Function(again).value), "true");
  });
}

TEST_F(V8Test, OutcomesOfACall) {
  struct Case {
    const char* label;
    ExecuteBody body;
    bool threw;
    const char* value;
    const char* exception;
  };
  // An exception makes threw true and the value undefined even when retval was set. Returning
  // false discards both retval and exception.
  const Case cases[] = {
      {"value",
       [](const CefV8ValueList&, CefRefPtr<CefV8Value>& retval, CefString&) {
         retval = CefV8Value::CreateInt(42);
         return true;
       },
       false, "42", ""},
      {"no value", [](const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&) { return true; },
       false, "undefined", ""},
      {"exception",
       [](const CefV8ValueList&, CefRefPtr<CefV8Value>& retval, CefString& exception) {
         retval = CefV8Value::CreateBool(false);
         exception = "V8 Handler Execute method called with invalid parameters";
         return true;
       },
       true, "undefined", "V8 Handler Execute method called with invalid parameters"},
      {"not handled",
       [](const CefV8ValueList&, CefRefPtr<CefV8Value>& retval, CefString& exception) {
         retval = CefV8Value::CreateInt(1);
         exception = "ignored";
         return false;
       },
       false, "undefined", ""},
  };
  OnRenderer([&] {
    CefRefPtr<CefV8Context> context = CreateV8Context(5, nullptr, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      FunctionCall call;
      call.context = 5;
      // Each case exports its own function under its label, so the cases share one context without
      // clashing.
      call.function_id = ExportFunction(
          context, c.label, CefV8Value::CreateFunction(c.label, new TestHandler(c.body)));
      const FunctionResult result = CallV8Function(call);
      EXPECT_EQ(result.threw, c.threw);
      EXPECT_EQ(Text(result.value), c.value);
      EXPECT_EQ(result.exception, c.exception);
    }
  });
}

TEST_F(V8Test, CallsOfUnknownOrReleasedThingsGiveUndefined) {
  OnRenderer([] {
    CefRefPtr<CefV8Context> context = CreateV8Context(9, nullptr, nullptr);
    CefRefPtr<TestHandler> handler = new TestHandler();
    FunctionCall call;
    call.context = 9;
    call.function_id = ExportFunction(context, "f", CefV8Value::CreateFunction("f", handler));
    EXPECT_EQ(Text(CallV8Function(call).value), "true");

    FunctionCall unknown_function = call;
    // Adding 1000 to the id, or naming context 10 instead of 9, points at nothing. Such a call
    // gives undefined without throwing.
    unknown_function.function_id += 1000;
    FunctionCall unknown_context = call;
    unknown_context.context = 10;
    for (const FunctionCall& bad : {unknown_function, unknown_context}) {
      const FunctionResult result = CallV8Function(bad);
      EXPECT_FALSE(result.threw);
      EXPECT_EQ(Text(result.value), "undefined");
    }

    EXPECT_TRUE(FindV8Context(9)->IsSame(context));
    // After release the context cannot be found, reports invalid, has no global and exports
    // nothing. The old call no longer reaches the handler, so calls stays at 1.
    ReleaseV8Context(9);
    EXPECT_FALSE(FindV8Context(9));
    EXPECT_FALSE(context->IsValid());
    EXPECT_FALSE(context->GetGlobal());
    EXPECT_TRUE(ExportContextSetup(context).globals.empty());
    EXPECT_EQ(Text(CallV8Function(call).value), "undefined");
    EXPECT_EQ(handler->calls.size(), 1u);

    // A new document under a reused id starts empty.
    CefRefPtr<CefV8Context> again = CreateV8Context(9, nullptr, nullptr);
    EXPECT_FALSE(again->IsSame(context));
    EXPECT_EQ(Text(CallV8Function(call).value), "undefined");
    // Context id 0 is refused.
    EXPECT_FALSE(CreateV8Context(0, nullptr, nullptr));
  });
}

// A handler that gives its function "checked" a call contract.
class ContractHandler : public TestHandler, public CefV8CallContractSource {
 public:
  // Only "checked" gets a contract; returning false leaves every other function of this handler
  // without one.
  bool GetCallContract(const CefString& name, CefV8CallContract& contract) override {
    if (name != "checked") return false;
    contract.arguments = "s|i";
    contract.main_frame_only = true;
    contract.frame_exception = "frame";
    contract.arguments_exception = "arguments";
    return true;
  }
};

// The contract travels with the exported function; a call the page posted
// (answered itself) is run only for a function that has one.
TEST_F(V8Test, ContractsAreExportedAndOnlyContractFunctionsArePosted) {
  OnRenderer([] {
    CefRefPtr<CefV8Context> context = CreateV8Context(11, nullptr, nullptr);
    CefRefPtr<ContractHandler> handler = new ContractHandler();
    ExportFunction(context, "checked", CefV8Value::CreateFunction("checked", handler));
    ExportFunction(context, "plain", CefV8Value::CreateFunction("plain", handler));
    // Keyed by global name. The loop assumes every global of this context is a function, which
    // holds for the two exported here.
    std::map<std::string, JsFunction> exported;
    for (const auto& global : ExportContextSetup(context).globals) {
      exported[global.first] = std::get<JsFunction>(global.second.value);
    }
    ASSERT_TRUE(exported["checked"].contract);
    const JsCallContract& contract = *exported["checked"].contract;
    EXPECT_EQ("s|i", contract.arguments);
    EXPECT_TRUE(contract.main_frame_only);
    EXPECT_EQ("frame", contract.frame_exception);
    EXPECT_EQ("arguments", contract.arguments_exception);
    // The function without a contract exports an empty contract.
    EXPECT_FALSE(exported["plain"].contract);

    for (const char* name : {"checked", "plain"}) {
      FunctionCall call;
      call.context = 11;
      call.function_id = exported[name].id;
      // A posted call is run only for a function that has a contract, so the handler records a
      // single call, to "checked".
      call.posted = true;
      CallV8Function(call);
    }
    ASSERT_EQ(handler->calls.size(), 1u);
    EXPECT_EQ("checked", handler->calls[0].name);
    ReleaseV8Context(11);
  });
}

TEST_F(V8Test, ANestedCallHasItsOwnContextAndStack) {
  OnRenderer([] {
    CefRefPtr<CefV8Context> main = CreateV8Context(11, nullptr, nullptr);
    CefRefPtr<CefV8Context> sub = CreateV8Context(12, nullptr, nullptr);
    CefRefPtr<TestHandler> inner = new TestHandler();
    FunctionCall inner_call;
    inner_call.context = 12;
    inner_call.function_id =
        ExportFunction(sub, "inner", CefV8Value::CreateFunction("inner", inner));
    inner_call.stack = {{"frame.js", "innerCaller", 1, 2}};

    std::vector<bool> current_is_main;
    CefRefPtr<TestHandler> outer =
        new TestHandler([&](const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&) {
          // The inner call runs in context 12 with its own one-frame stack. The checks after it
          // confirm that the outer call's context and two-frame stack are current again.
          CallV8Function(inner_call);
          current_is_main.push_back(CefV8Context::GetCurrentContext()->IsSame(main));
          current_is_main.push_back(CefV8StackTrace::GetCurrent(5)->GetFrameCount() == 2);
          // Returning false leaves the outer call unhandled; only the nested bookkeeping is being
          // checked.
          return false;
        });
    FunctionCall outer_call;
    outer_call.context = 11;
    outer_call.function_id =
        ExportFunction(main, "outer", CefV8Value::CreateFunction("outer", outer));
    outer_call.stack = {{"app.js", "a", 1, 1}, {"app.js", "b", 2, 2}};
    CallV8Function(outer_call);

    ASSERT_EQ(inner->calls.size(), 1u);
    EXPECT_TRUE(inner->calls[0].current_context->IsSame(sub));
    EXPECT_EQ(inner->calls[0].stack, std::vector<std::string>{"innerCaller@frame.js:1:2"});
    EXPECT_EQ(current_is_main, (std::vector<bool>{true, true}));
  });
}

TEST_F(V8Test, ExceptionsAndStackTracesForUncaughtErrors) {
  OnRenderer([] {
    // The fields are message, script resource name, line and start column, in that order, as the
    // getters below read them back.
    CefRefPtr<CefV8Exception> exception =
        CreateV8Exception({"ReferenceError: x is not defined", "app://main.js", 12, 4});
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->GetMessage().ToString(), "ReferenceError: x is not defined");
    EXPECT_EQ(exception->GetScriptResourceName().ToString(), "app://main.js");
    EXPECT_EQ(exception->GetLineNumber(), 12);
    EXPECT_EQ(exception->GetStartColumn(), 4);

    // A frame is given as script, function, line and column.
    CefRefPtr<CefV8StackTrace> trace = CreateV8StackTrace({{"main.js", "run", 3, 9}});
    ASSERT_TRUE(trace);
    EXPECT_TRUE(trace->IsValid());
    ASSERT_EQ(trace->GetFrameCount(), 1);
    CefRefPtr<CefV8StackFrame> frame = trace->GetFrame(0);
    EXPECT_TRUE(frame->IsValid());
    EXPECT_EQ(frame->GetScriptName().ToString(), "main.js");
    EXPECT_EQ(frame->GetFunctionName().ToString(), "run");
    EXPECT_EQ(frame->GetLineNumber(), 3);
    EXPECT_EQ(frame->GetColumn(), 9);
    // Any index outside the one frame, above or below, gives null.
    EXPECT_FALSE(trace->GetFrame(1));
    EXPECT_FALSE(trace->GetFrame(-1));
  });
}

TEST_F(V8Test, OtherThreadsAreRefused) {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> number;
  CefRefPtr<CefV8Value> object;
  FunctionCall call;
  CefRefPtr<TestHandler> handler = new TestHandler();
  // Everything is created on the renderer thread so that the rest of the test can use it from the
  // wrong one.
  OnRenderer([&] {
    context = CreateV8Context(20, nullptr, nullptr);
    number = CefV8Value::CreateInt(5);
    object = CefV8Value::CreateObject(nullptr, nullptr);
    call.context = 20;
    call.function_id = ExportFunction(context, "f", CefV8Value::CreateFunction("f", handler));
  });

  // This test's thread is TID_UI.
  EXPECT_FALSE(CefV8Value::CreateInt(1));
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
  EXPECT_FALSE(CefV8Context::GetCurrentContext());
  EXPECT_FALSE(CefV8StackTrace::GetCurrent(20));
#ifdef NDEBUG
  // The layer's own renderer functions stop a debug build instead (below).
  EXPECT_FALSE(CreateV8Context(21, nullptr, nullptr));
  EXPECT_FALSE(FindV8Context(20));
  EXPECT_TRUE(ExportContextSetup(context).globals.empty());
  EXPECT_EQ(Text(CallV8Function(call).value), "undefined");
#endif
  // The conversions are refused as well: FromJsValue gives null and ToJsValue gives undefined.
  EXPECT_FALSE(FromJsValue(1));
  EXPECT_EQ(Text(ToJsValue(number)), "undefined");
  EXPECT_TRUE(handler->calls.empty());
  // The value created on the renderer reads as invalid here and its getters return defaults, such
  // as 0 for GetIntValue.
  EXPECT_FALSE(number->IsValid());
  EXPECT_FALSE(number->IsInt());
  EXPECT_EQ(number->GetIntValue(), 0);
  // This set is refused; back on the renderer, HasValue confirms that "k" was never added.
  EXPECT_FALSE(object->SetValue("k", number, V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_FALSE(context->IsValid());
  EXPECT_FALSE(context->GetGlobal());
#ifdef NDEBUG
  ReleaseV8Context(20);
#endif

  OnRenderer([&] {
    EXPECT_TRUE(FindV8Context(20));  // any release above was refused
    EXPECT_FALSE(object->HasValue("k"));
    // The call still reaches the handler on the renderer, so nothing done from the other thread
    // harmed the context.
    EXPECT_EQ(Text(CallV8Function(call).value), "true");
  });
}

// A call of the layer's own renderer functions from another thread is the
// caller's bug: a debug build stops there, naming the function.
using V8DeathTest = V8Test;
TEST_F(V8DeathTest, TheLayersOwnFunctionsStopADebugBuildOnAnotherThread) {
#ifdef NDEBUG
  // A release build returns instead of stopping, so there is no death to expect.
  GTEST_SKIP() << "a release build refuses the call instead (OtherThreadsAreRefused)";
#else
  // The layer's threads run: a child forked as they are could inherit a
  // lock one of them holds and never end, so it starts afresh instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This test's thread is TID_UI.
  EXPECT_DEATH(CreateV8Context(21, nullptr, nullptr),
               "CreateV8Context called away from TID_RENDERER");
  // The expected message names the function that was called, here ReleaseV8Context, off
  // TID_RENDERER.
  EXPECT_DEATH(ReleaseV8Context(20), "ReleaseV8Context called away from TID_RENDERER");
#endif
}

}  // namespace
}  // namespace cef_runtime
