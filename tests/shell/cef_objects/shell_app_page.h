// The shell's application object in the browser layer, with the in-process
// engine acting as the web application's page: a windowless browser on a
// served page, the page's calls of window.skarnShell, the messages those
// calls send to the browser side, and the scripts the browser side's
// messages make the renderer run.

#ifndef TESTS_SHELL_CEF_OBJECTS_SHELL_APP_PAGE_H_
#define TESTS_SHELL_CEF_OBJECTS_SHELL_APP_PAGE_H_

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "runtime/in_process_engine.h"
#include "shell/cef_objects/skarn_cef_app.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"
#include "tests/support/temp_dir.h"

namespace lwv_test {

// A list value as text: "name("a", true, 7)".
inline std::string DescribeMessage(CefRefPtr<CefProcessMessage> message) {
  std::ostringstream out;
  out << message->GetName().ToString() << "(";
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  for (size_t i = 0; list && i < list->GetSize(); ++i) {
    if (i) out << ", ";
    switch (list->GetType(i)) {
      case VTYPE_STRING:
        out << '"' << list->GetString(i).ToString() << '"';
        break;
      case VTYPE_BOOL:
        out << (list->GetBool(i) ? "true" : "false");
        break;
      case VTYPE_INT:
        out << list->GetInt(i);
        break;
      default:
        out << "?";
    }
  }
  out << ")";
  return out.str();
}

// A plain value of the page as text: strings quoted, functions as
// "function", objects as {key: value, ...}.
inline std::string DescribeJs(const cef_runtime::JsValue& value) {
  using namespace cef_runtime;
  const JsValue::Variant& v = value.value;
  std::ostringstream out;
  if (auto* b = std::get_if<bool>(&v)) {
    out << (*b ? "true" : "false");
  } else if (auto* d = std::get_if<double>(&v)) {
    out << *d;
  } else if (auto* s = std::get_if<std::string>(&v)) {
    out << '"' << *s << '"';
  } else if (std::holds_alternative<JsFunction>(v)) {
    out << "function";
  } else if (auto* object = std::get_if<JsObject>(&v)) {
    out << "{";
    for (size_t i = 0; i < object->size(); ++i) {
      out << (i ? ", " : "") << (*object)[i].first << ": " << DescribeJs((*object)[i].second);
    }
    out << "}";
  } else {
    out << "other";
  }
  return out.str();
}

// Records the arguments of the messages that reach the browser side.
class MessageClient : public RecordingClient {
 public:
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      described_.push_back(DescribeMessage(message));
    }
    return RecordingClient::OnProcessMessageReceived(browser, frame, source, message);
  }
  std::vector<std::string> Described() {
    std::lock_guard<std::mutex> lock(mutex_);
    return described_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> described_;
};

class ShellAppPage {
 public:
  static constexpr char kPageUrl[] = "https://app.example/";

  // The application object of a browser process in `mode`, with its facts
  // from the real platform object, then the layer started with it. A
  // `process_type` makes it the application object of that sub-process.
  explicit ShellAppPage(lwv_shell::AppMode mode, const std::string& process_type = "",
                        const std::string& settings = "")
      : files_(new lwv_shell::file_io::FileIOManager()) {
    WriteTextFile(dir_.Join("settings.conf"), settings);
    preferences_ = std::make_unique<lwv_shell::preferences::PreferenceManager>(
        files_.get(), dir_.path().c_str());
    app_ = new lwv_shell::cef_objects::SkarnCefApp(preferences_.get(), mode);
    std::unique_ptr<lwv_shell::core::PlatformUtils> platform(
        lwv_shell::core::PlatformUtils::Create());
    app_->InitPlatformInfo(platform.get());
    if (!process_type.empty()) {
      app_->OnBeforeCommandLineProcessing(process_type, CefCommandLine::CreateCommandLine());
    }
  }

  ~ShellAppPage() {
    if (browser_) {
      browser_->GetHost()->CloseBrowser(true);
      runtime_->RunUntil([&] { return client_->closed(); });
    }
  }

  // Starts the layer (with `proxy` handed to the application object
  // first); false when it did not start.
  bool Start(const lwv_shell::ProxySettings* proxy = nullptr) {
    if (proxy) app_->SetProxySettings(*proxy);
    CefSettings settings;
    settings.uncaught_exception_stack_size = 20;  // as the shell asks
    runtime_ = std::make_unique<ScopedCefRuntime>(app_.get(), settings);
    return runtime_->initialized();
  }

  // Starts the layer and opens the page; false when its main frame did not
  // get its script context.
  bool Open() {
    if (!Start()) return false;
    client_ = new MessageClient();
    client_->Serve(kPageUrl, "<p>web application</p>");
    CefWindowInfo info;
    info.SetAsWindowless(0);
    CefBrowserHost::CreateBrowser(info, client_.get(), kPageUrl, CefBrowserSettings(), nullptr,
                                  nullptr);
    if (!runtime_->RunUntil([&] { return client_->browser() != nullptr; })) return false;
    browser_ = client_->browser();
    return runtime_->RunUntil([&] { return Page().frames[0].context_ready; });
  }

  cef_runtime::InProcessEngine::PageInfo Page() {
    cef_runtime::InProcessEngine::PageInfo info;
    cef_runtime::InProcessEngine::Current()->Snapshot(browser_->GetIdentifier(), &info);
    return info;
  }

  // What the embedder set on `window` of the frame as `name`, as text;
  // "" when nothing.
  std::string Global(size_t frame_index, const std::string& name) {
    cef_runtime::InProcessEngine::PageInfo info = Page();
    if (frame_index >= info.frames.size()) return "";
    for (const auto& global : info.frames[frame_index].setup.globals) {
      if (global.first == name) return DescribeJs(global.second);
    }
    return "";
  }

  // Calls window.<path> of the main frame as the page and waits for the
  // result.
  cef_runtime::FunctionResult Call(const std::string& path,
                                   std::vector<cef_runtime::JsValue> arguments) {
    // The result arrives on a layer thread.
    struct Outcome {
      std::mutex mutex;
      bool done = false;
      cef_runtime::FunctionResult result;
    };
    auto outcome = std::make_shared<Outcome>();
    cef_runtime::InProcessEngine::Current()->CallFunction(
        browser_->GetIdentifier(), browser_->GetMainFrame()->GetIdentifier(), path,
        std::move(arguments), {{"https://app.example/app.js", "onClick", 12, 3}},
        [outcome](cef_runtime::FunctionResult r) {
          std::lock_guard<std::mutex> lock(outcome->mutex);
          outcome->result = std::move(r);
          outcome->done = true;
        });
    EXPECT_TRUE(runtime_->RunUntil([&] {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      return outcome->done;
    }));
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->result;
  }

  // The scripts the page was given to run since the page opened.
  std::vector<std::string> Scripts() {
    std::vector<std::string> scripts;
    for (const auto& script : Page().scripts) scripts.push_back(script.code);
    return scripts;
  }

  CefRefPtr<lwv_shell::cef_objects::SkarnCefApp> app() { return app_; }
  CefRefPtr<CefBrowser> browser() { return browser_; }
  CefRefPtr<MessageClient> client() { return client_; }
  ScopedCefRuntime& runtime() { return *runtime_; }

 private:
  ScopedTempDir dir_;
  CefRefPtr<lwv_shell::file_io::FileIOManager> files_;
  std::unique_ptr<lwv_shell::preferences::PreferenceManager> preferences_;
  CefRefPtr<lwv_shell::cef_objects::SkarnCefApp> app_;
  std::unique_ptr<ScopedCefRuntime> runtime_;
  CefRefPtr<MessageClient> client_;
  CefRefPtr<CefBrowser> browser_;
};

}  // namespace lwv_test

#endif  // TESTS_SHELL_CEF_OBJECTS_SHELL_APP_PAGE_H_
