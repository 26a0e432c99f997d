// The contexts by id and the conversions across the engine seam.
//
// Export walks what the embedder built, which may share objects, contain
// cycles or nest without end: a value that is its own ancestor, lies
// deeper than kMaxDepth or comes after kMaxValues values in one walk is
// exported as undefined, so a walk always ends and its recursion stays
// shallow. The same limits apply to values coming from the engine.

#include "runtime/v8_bridge.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "include/cef_task.h"
#include "runtime/browser_threads.h"
#include "runtime/v8_context_impl.h"
#include "runtime/v8_stack_trace_impl.h"
#include "runtime/v8_value_impl.h"

namespace cef_runtime {

namespace {

constexpr int kMaxDepth = 100;
constexpr size_t kMaxValues = size_t{1} << 20;

// Live contexts. TID_RENDERER only, hence no lock; never destroyed, so a
// context left at exit is not torn down after the layer's threads.
std::map<ContextId, CefRefPtr<V8ContextImpl>>& Contexts() {
  static auto* contexts = new std::map<ContextId, CefRefPtr<V8ContextImpl>>();
  return *contexts;
}

V8ContextImpl* ContextFrom(const CefRefPtr<CefV8Context>& context) {
  return dynamic_cast<V8ContextImpl*>(context.get());
}

// The contract the handler of `function` gives it, or null.
std::shared_ptr<const JsCallContract> ContractOf(const CefRefPtr<V8ValueImpl>& function) {
  auto* source = dynamic_cast<CefV8CallContractSource*>(function->handler().get());
  CefV8CallContract contract;
  if (!source || !source->GetCallContract(function->string(), contract)) return nullptr;
  return std::make_shared<const JsCallContract>(
      JsCallContract{std::move(contract.arguments), contract.main_frame_only,
                     std::move(contract.frame_exception),
                     std::move(contract.arguments_exception)});
}

// Layer values to plain values. Functions are registered in `context`
// when one is given; otherwise they get id 0.
class Exporter {
 public:
  explicit Exporter(V8ContextImpl* context) : context_(context) {}

  JsValue Convert(const CefRefPtr<V8ValueImpl>& value) {
    if (!value || budget_ == 0) return JsUndefined();
    --budget_;
    switch (value->type()) {
      case V8ValueImpl::Type::kUndefined:
        return JsUndefined();
      case V8ValueImpl::Type::kNull:
        return JsNull();
      case V8ValueImpl::Type::kBool:
        return value->bool_value();
      case V8ValueImpl::Type::kNumber:
        return value->number();
      case V8ValueImpl::Type::kString:
        return value->string();
      case V8ValueImpl::Type::kFunction:
        if (!context_) return JsFunction{0, value->string(), nullptr};
        return JsFunction{context_->RegisterFunction(value), value->string(),
                          ContractOf(value)};
      case V8ValueImpl::Type::kObject:
      case V8ValueImpl::Type::kArray:
        return ConvertContainer(value);
    }
    return JsUndefined();
  }

  JsObject ConvertProperties(const CefRefPtr<V8ValueImpl>& object) {
    JsObject result;
    path_.push_back(object.get());
    for (const V8ValueImpl::Property& property : object->properties()) {
      result.emplace_back(property.key, Convert(property.value));
    }
    path_.pop_back();
    return result;
  }

 private:
  JsValue ConvertContainer(const CefRefPtr<V8ValueImpl>& value) {
    if (path_.size() >= static_cast<size_t>(kMaxDepth) ||
        std::find(path_.begin(), path_.end(), value.get()) != path_.end()) {
      return JsUndefined();
    }
    if (value->type() == V8ValueImpl::Type::kObject) return ConvertProperties(value);
    JsArray result;
    result.reserve(value->elements().size());
    path_.push_back(value.get());
    for (const CefRefPtr<V8ValueImpl>& element : value->elements()) {
      result.push_back(Convert(element));  // a hole exports as undefined
    }
    path_.pop_back();
    return result;
  }

  V8ContextImpl* const context_;
  std::vector<const V8ValueImpl*> path_;
  size_t budget_ = kMaxValues;
};

// Plain values to layer values. A function id resolves to the embedder's
// function object, looked up in `context` first; an id no live context
// knows becomes a function without a handler.
class Importer {
 public:
  explicit Importer(V8ContextImpl* context) : context_(context) {}

  CefRefPtr<V8ValueImpl> Convert(const JsValue& value, int depth = 0) {
    if (budget_ == 0) return V8ValueImpl::NewUndefined();
    --budget_;
    const JsValue::Variant& v = value.value;
    if (std::holds_alternative<JsNull>(v)) return V8ValueImpl::NewNull();
    if (auto* b = std::get_if<bool>(&v)) return V8ValueImpl::NewBool(*b);
    if (auto* d = std::get_if<double>(&v)) return V8ValueImpl::NewNumber(*d);
    if (auto* s = std::get_if<std::string>(&v)) return V8ValueImpl::NewString(*s);
    if (auto* f = std::get_if<JsFunction>(&v)) return ResolveFunction(*f);
    if (depth < kMaxDepth) {
      if (auto* array = std::get_if<JsArray>(&v)) {
        CefRefPtr<V8ValueImpl> result = V8ValueImpl::NewArray(array->size());
        for (size_t i = 0; i < array->size(); ++i) {
          result->SetElement(i, Convert((*array)[i], depth + 1));
        }
        return result;
      }
      if (auto* object = std::get_if<JsObject>(&v)) {
        CefRefPtr<V8ValueImpl> result = V8ValueImpl::NewObject();
        for (const auto& property : *object) {
          result->SetProperty(property.first, Convert(property.second, depth + 1),
                              V8_PROPERTY_ATTRIBUTE_NONE);
        }
        return result;
      }
    }
    return V8ValueImpl::NewUndefined();
  }

 private:
  CefRefPtr<V8ValueImpl> ResolveFunction(const JsFunction& function) {
    if (context_) {
      if (CefRefPtr<V8ValueImpl> found = context_->FindFunction(function.id)) return found;
    }
    for (const auto& entry : Contexts()) {
      if (CefRefPtr<V8ValueImpl> found = entry.second->FindFunction(function.id)) return found;
    }
    return V8ValueImpl::NewFunction(function.name, nullptr);
  }

  V8ContextImpl* const context_;
  size_t budget_ = kMaxValues;
};

FunctionResult Undefined() { return FunctionResult(); }

}  // namespace

CefRefPtr<CefV8Context> CreateV8Context(ContextId id, CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame) {
  REQUIRE_LAYER_THREAD(TID_RENDERER, nullptr);
  if (id <= 0) return nullptr;
  // An engine that reuses a live id has lost track of the old document.
  ReleaseV8Context(id);
  CefRefPtr<V8ContextImpl> context = new V8ContextImpl(id, std::move(browser), std::move(frame));
  Contexts()[id] = context;
  return context;
}

CefRefPtr<CefV8Context> FindV8Context(ContextId id) {
  REQUIRE_LAYER_THREAD(TID_RENDERER, nullptr);
  auto found = Contexts().find(id);
  return found == Contexts().end() ? nullptr : found->second;
}

ContextSetup ExportContextSetup(CefRefPtr<CefV8Context> context) {
  ContextSetup setup;
  V8ContextImpl* impl = ContextFrom(context);
  REQUIRE_LAYER_THREAD(TID_RENDERER, setup);
  if (!impl || !impl->valid()) return setup;
  setup.globals = Exporter(impl).ConvertProperties(impl->global());
  return setup;
}

FunctionResult CallV8Function(const FunctionCall& call) {
  REQUIRE_LAYER_THREAD(TID_RENDERER, Undefined());
  auto found = Contexts().find(call.context);
  if (found == Contexts().end()) return Undefined();
  // Held here: the handler may release the context while it runs.
  CefRefPtr<V8ContextImpl> context = found->second;
  CefRefPtr<V8ValueImpl> function = context->FindFunction(call.function_id);
  if (!function || !function->handler()) return Undefined();
  // Only a function whose calls the page may answer itself is run without
  // the page waiting.
  if (call.posted && !ContractOf(function)) return Undefined();

  Importer importer(context.get());
  CefRefPtr<CefV8Value> receiver = importer.Convert(call.receiver);
  CefV8ValueList arguments;
  arguments.reserve(call.arguments.size());
  for (const JsValue& argument : call.arguments) arguments.push_back(importer.Convert(argument));

  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled;
  {
    ScopedV8Call scope(context, call.stack);
    // The handler is held too: it may drop its own function.
    CefRefPtr<CefV8Handler> handler = function->handler();
    handled = handler->Execute(function->string(), receiver, arguments, retval, exception);
  }
  if (!handled) return Undefined();
  FunctionResult result;
  if (!exception.empty()) {
    result.threw = true;
    result.exception = exception.ToString();
    return result;
  }
  // A function handed back to the page must be callable there.
  result.value = Exporter(context.get()).Convert(V8ValueImpl::From(retval));
  return result;
}

void ReleaseV8Context(ContextId id) {
  REQUIRE_LAYER_THREAD(TID_RENDERER);
  auto found = Contexts().find(id);
  if (found == Contexts().end()) return;
  CefRefPtr<V8ContextImpl> context = std::move(found->second);
  Contexts().erase(found);
  context->Invalidate();
}

void ReleaseAllV8Contexts() {
  if (!CefCurrentlyOn(TID_RENDERER)) return;
  std::map<ContextId, CefRefPtr<V8ContextImpl>> contexts;
  contexts.swap(Contexts());
  for (auto& entry : contexts) entry.second->Invalidate();
}

CefRefPtr<CefV8Exception> CreateV8Exception(const ExceptionInfo& info) {
  return CefCurrentlyOn(TID_RENDERER) ? NewV8Exception(info) : nullptr;
}

CefRefPtr<CefV8StackTrace> CreateV8StackTrace(const std::vector<StackFrameInfo>& frames) {
  return CefCurrentlyOn(TID_RENDERER) ? NewV8StackTrace(frames) : nullptr;
}

JsValue ToJsValue(CefRefPtr<CefV8Value> value) {
  if (!CefCurrentlyOn(TID_RENDERER)) return JsUndefined();
  return Exporter(nullptr).Convert(V8ValueImpl::From(value));
}

CefRefPtr<CefV8Value> FromJsValue(const JsValue& value) {
  if (!CefCurrentlyOn(TID_RENDERER)) return nullptr;
  return Importer(nullptr).Convert(value);
}

}  // namespace cef_runtime
