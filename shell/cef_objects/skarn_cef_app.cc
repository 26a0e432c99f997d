/*
 * Implements the shell's application object for the browser process and its sub-processes. At
 * start it gathers the shell's version and folders and, outside automation mode, the operating
 * system's facts, either at once or on a background thread behind a shared future. In the browser
 * process it adds proxy, GPU and automation switches to the command line and gives the zygote the
 * app mode. In a renderer, OnContextCreated builds `window.skarnShell`: SetFacts reads the
 * gathered facts, waiting on the future if needed, and SetFunctions binds each page-to-browser
 * entry of the ShellMessages table to one shared V8 handler. Messages from the browser are checked
 * against the same table by DispatchMessage and become scripts run in the main frame, with every
 * embedded string made a literal by JavaScriptLiteral.
 */
#include "shell/cef_objects/skarn_cef_app.h"

#include <pthread.h>

#include <cstdio>

#include "include/cef_frame.h"
#include "include/cef_task.h"
#include "shell/cef_objects/shell_messages.h"
#include "shell/cef_objects/trusted_document.h"
#include "shell/cef_objects/v8_handler.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/preference_keys.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// The browser layer's version, reported to the web application.
constexpr int kCefMajorVersion = 119;
constexpr int kCefMinorVersion = 4;
constexpr int kCefPatchVersion = 3;
constexpr int kCefCommitNumber = 2864;
constexpr char kCefCommitHash[] = "c76a3b9f2e3fd582512e89fd0e901368bac1a822";
constexpr int kChromiumMajorVersion = 119;
constexpr int kChromiumMinorVersion = 0;
constexpr int kChromiumBuildVersion = 6045;
constexpr int kChromiumPatchVersion = 159;

// Switches for output that is the same on every run and every machine.
const char* const kAutomationSwitches[] = {
    "ignore-certificate-errors", "disable-partial-raster",
    "disable-skia-runtime-opts", "deterministic-mode",
    "override-use-software-gl-for-tests", "disable-checker-imaging",
};
// Appended when the "disable GPU rendering" preference is true, and always in automation mode when
// preferences exist.
const char* const kGpuSwitches[] = {"disable-gpu", "disable-gpu-compositing",
                                    "disable-gpu-rasterization"};

// -1, 32 or 64 for the architecture codes; 0 for any other code, which
// gets no property.
int ArchitectureBits(int architecture) {
  // Only a non-zero result becomes a page property. For example, ARCHITECTURE_64_BIT gives 64,
  // while ARCHITECTURE_UNKNOWN gives -1, which is still set.
  switch (architecture) {
    case core::ARCHITECTURE_UNKNOWN:
      return -1;
    case core::ARCHITECTURE_32_BIT:
      return 32;
    case core::ARCHITECTURE_64_BIT:
      return 64;
    default:
      return 0;
  }
}

// `text` as a JavaScript string literal in double quotes. Quotes,
// backslashes, line terminators (U+2028 and U+2029 too) and other control
// characters are escaped, so the literal's value is exactly `text`
// whatever it holds.
std::string JavaScriptLiteral(const std::string& text) {
  // Example: the text a"b plus a newline becomes "a\"b\n" with its quotes. The single quote is
  // escaped as well, although the literal is double-quoted. The raw line separators are escaped
  // because JavaScript before ES2019 ended a string literal at them.
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    switch (ch) {
      case '"':
        out += "\\\"";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
    if (ch == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // The bounds test above keeps both reads inside the text. An E2 byte without the two
      // trailing bytes falls through and is copied unchanged. Here `i += 2` plus the loop's `++i`
      // steps over all three bytes.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    // A control byte becomes \x with two uppercase hex digits: tab gives \x09 and DEL gives \x7F.
    // The 8-byte buffer holds these four characters and the NUL. Bytes from 0x80 up are copied
    // unchanged, so multibyte UTF-8 characters pass through whole.
    if (ch < 0x20 || ch == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02X", ch);
      out += escaped;
      continue;
    }
    out += static_cast<char>(ch);
  }
  out += '"';
  return out;
}

}  // namespace

SkarnCefApp::SkarnCefApp(preferences::PreferenceManagerBase* preferences, AppMode mode)
    : mode_(mode), preferences_(preferences) {}

// Each folder is stored only when its lookup returns true; otherwise the field stays empty and
// SetFacts omits its property. The buffer is cleared between the two lookups.
void SkarnCefApp::InitShellFacts(core::PlatformUtilsBase* platform) {
  platform->GetShellVersion(&shell_version_);
  char folder[core::kPathBufferSize] = {0};
  if (platform->GetUserDocumentsFolder(folder, sizeof(folder))) user_documents_folder_ = folder;
  folder[0] = '\0';
  if (platform->GetWebAppDataFolder(folder, sizeof(folder))) app_data_folder_ = folder;
}

// A failed lookup only logs a warning, and the facts keep what they hold after the call, starting
// from the OsFacts defaults. The shell's architecture is read either way.
SkarnCefApp::OsFacts SkarnCefApp::ReadOsFacts(core::PlatformUtilsBase* platform) {
  OsFacts facts;
  if (!platform->GetOSInfo(&facts.name, &facts.major_version, &facts.minor_version,
                           &facts.architecture)) {
    LOG(WARNING) << "Unable to determine operating system";
  }
  facts.shell_architecture = platform->GetShellArchitecture();
  return facts;
}

void SkarnCefApp::InitPlatformInfo(core::PlatformUtilsBase* platform) {
  if (!platform) return;
  InitShellFacts(platform);
  // Automation runs must look the same on every machine.
  if (mode_ == APP_MODE_AUTOMATION) return;
  // The result sits in an already-satisfied future, so SetFacts reads os_facts_ the same way as
  // after the background path, without waiting.
  std::promise<OsFacts> facts;
  facts.set_value(ReadOsFacts(platform));
  os_facts_ = facts.get_future().share();
}

void SkarnCefApp::InitPlatformInfoInBackground(
    std::unique_ptr<core::PlatformUtilsBase> platform) {
  if (!platform) return;
  InitShellFacts(platform.get());
  if (mode_ == APP_MODE_AUTOMATION) return;
  // The shared pointer keeps the platform object alive inside the task until the lookup returns.
  // The last future of a std::async task waits for that task on release, so replacing or
  // destroying os_facts_ blocks until the lookup ends.
  std::shared_ptr<core::PlatformUtilsBase> kept(std::move(platform));
  os_facts_ = std::async(std::launch::async, [kept] {
                // On Linux a thread name is limited to 15 characters plus NUL; this one fits.
                pthread_setname_np(pthread_self(), "lwv-os-facts");
                return ReadOsFacts(kept.get());
              }).share();
}

void SkarnCefApp::SetProxySettings(const ProxySettings& settings) { proxy_settings_ = settings; }

void SkarnCefApp::OnBeforeCommandLineProcessing(const CefString& process_type,
                                                CefRefPtr<CefCommandLine> command_line) {
  // A sub-process only records its type, which SetFunctions later compares with "renderer".
  // Returning here keeps the shell's switches on the browser process's line alone.
  if (!process_type.empty()) {
    process_type_ = process_type.ToString();
    return;
  }
  if (!command_line) return;
  AppendProxySwitches(command_line);
  command_line->AppendSwitch("disable-spell-checking");
  // Without a preference manager no GPU switch is added, automation mode included. A missing
  // preference counts as false.
  if (preferences_) {
    bool disable_gpu = false;
    preferences_->GetBool(preferences::kSettingsSection, preferences::kDisableGpuRenderingKey,
                          &disable_gpu, false);
    if (disable_gpu || mode_ == APP_MODE_AUTOMATION) {
      for (const char* name : kGpuSwitches) command_line->AppendSwitch(name);
    }
  }
  if (mode_ == APP_MODE_AUTOMATION) {
    for (const char* name : kAutomationSwitches) command_line->AppendSwitch(name);
  }
}

// no_proxy_server excludes every other proxy switch. The rest are independent, so a server
// together with auto-detect yields both --proxy-server and --proxy-auto-detect.
void SkarnCefApp::AppendProxySwitches(CefRefPtr<CefCommandLine> command_line) const {
  const ProxySettings& proxy = proxy_settings_;
  if (proxy.no_proxy_server) {
    command_line->AppendSwitch("no-proxy-server");
    return;
  }
  if (!proxy.proxy_server.empty()) {
    command_line->AppendSwitchWithValue("proxy-server", proxy.proxy_server);
  }
  if (!proxy.proxy_bypass_list.empty()) {
    command_line->AppendSwitchWithValue("proxy-bypass-list", proxy.proxy_bypass_list);
  }
  if (proxy.proxy_auto_detect) command_line->AppendSwitch("proxy-auto-detect");
  if (!proxy.proxy_pac_url.empty()) {
    command_line->AppendSwitchWithValue("proxy-pac-url", proxy.proxy_pac_url);
  }
}

void SkarnCefApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
  // A null command line, or a child of any type other than zygote, gets no switch. Normal mode
  // adds nothing either.
  if (!command_line || command_line->GetSwitchValue("type") != "zygote") return;
  if (mode_ == APP_MODE_DEV) {
    command_line->AppendSwitchWithValue("lwv-app-mode", "dev");
  } else if (mode_ == APP_MODE_AUTOMATION) {
    command_line->AppendSwitchWithValue("lwv-app-mode", "automation");
  }
}

void SkarnCefApp::OnWebKitInitialized() { LOG(INFO) << "Webkit Initialized"; }

void SkarnCefApp::OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefDictionaryValue> /*extra_info*/) {
  LOG(INFO) << "OnBrowserCreated";
}

void SkarnCefApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {
  LOG(INFO) << "OnBrowserDestroyed";
}

void SkarnCefApp::OnContextReleased(CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/,
                                    CefRefPtr<CefV8Context> /*context*/) {
  LOG(INFO) << "OnContextReleased";
}

void SkarnCefApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  // Only the application's own document: a main frame showing anything
  // else (a blob: or data: document another origin put there) gets nothing.
  if (!CefCurrentlyOn(TID_RENDERER) || !browser || !context ||
      TrustedDocumentOrigin(frame).empty()) {
    return;
  }
  // Each context gets a fresh object, so every document has its own facts and functions. If
  // creation fails, the global gets no skarnShell at all.
  CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
  if (!shell) return;
  context->GetGlobal()->SetValue("skarnShell", shell, V8_PROPERTY_ATTRIBUTE_NONE);
  SetFacts(shell);
  SetFunctions(shell);
}

void SkarnCefApp::SetFacts(CefRefPtr<CefV8Value> shell) const {
  auto set = [&shell](const char* key, CefRefPtr<CefV8Value> value) {
    shell->SetValue(key, value, V8_PROPERTY_ATTRIBUTE_NONE);
  };
  auto set_int = [&set](const char* key, int value) { set(key, CefV8Value::CreateInt(value)); };
  auto set_text = [&set](const char* key, const std::string& value) {
    set(key, CefV8Value::CreateString(value));
  };
  auto set_architecture = [&set_int](const char* key, int architecture) {
    const int bits = ArchitectureBits(architecture);
    if (bits != 0) set_int(key, bits);
  };

  set("isPreReleaseBuild", CefV8Value::CreateBool(false));
  // Empty texts are left out rather than set to "", so the page sees the property as undefined.
  if (!shell_version_.empty()) set_text("shellVersion", shell_version_);
  set_int("cefMajorVersion", kCefMajorVersion);
  set_int("cefMinorVersion", kCefMinorVersion);
  set_int("cefPatchVersion", kCefPatchVersion);
  set_int("cefCommitNumber", kCefCommitNumber);
  set_text("cefCommitHash", kCefCommitHash);
  set_int("chromiumMajorVersion", kChromiumMajorVersion);
  set_int("chromiumMinorVersion", kChromiumMinorVersion);
  set_int("chromiumBuildVersion", kChromiumBuildVersion);
  set_int("chromiumPatchVersion", kChromiumPatchVersion);
  set("isInternalShell", CefV8Value::CreateBool(mode_ != APP_MODE_NORMAL));
  set("inAutomationMode", CefV8Value::CreateBool(mode_ == APP_MODE_AUTOMATION));
  if (!user_documents_folder_.empty()) set_text("userDocumentsFolder", user_documents_folder_);
  if (!app_data_folder_.empty()) set_text("appDataFolder", app_data_folder_);
  // get() blocks the renderer thread until a background lookup finishes. With no future
  // (automation mode or never initialised), the page gets osName "unknown", both versions -1 and
  // both architectures -1.
  const OsFacts os = os_facts_.valid() ? os_facts_.get() : OsFacts();
  set_text("osName", os.name);
  set_int("osMajorVersion", os.major_version);
  set_int("osMinorVersion", os.minor_version);
  set_architecture("osArchitecture", os.architecture);
  set_architecture("lwvArchitecture", os.shell_architecture);
}

void SkarnCefApp::SetFunctions(CefRefPtr<CefV8Value> shell) const {
  // Only a renderer in a process of its own may end its log on closeShell;
  // here the renderer side may share the browser process and its log.
  CefRefPtr<CefV8Handler> handler = new SkarnShellV8Handler(process_type_ == "renderer");
  for (const ShellMessage& entry : ShellMessages::All()) {
    if (entry.direction != MessageDirection::kToBrowser) continue;
    // Outside automation mode an automation-only entry gets no property, so the page cannot call
    // it.
    if ((entry.flags & kAutomationOnly) && mode_ != APP_MODE_AUTOMATION) continue;
    shell->SetValue(entry.name, CefV8Value::CreateFunction(entry.name, handler),
                    V8_PROPERTY_ATTRIBUTE_NONE);
  }
}

bool SkarnCefApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> /*frame*/,
                                           CefProcessId source_process,
                                           CefRefPtr<CefProcessMessage> message) {
  cef_runtime::MutexLock hold(&lock_);
  // Returning false reports the message as not handled. Messages from other processes, invalid
  // ones and null ones are refused before any lookup.
  if (source_process != PID_BROWSER || !message || !message->IsValid()) return false;
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  // A null argument list, an unknown name or arguments that fail the table's check all reach this
  // log. Bad arguments also get Receive's own ERROR line.
  if (arguments && DispatchMessage(browser, name, arguments)) return true;
  LOG(ERROR) << "Unknown process message received in the renderer. message name = " << name;
  return false;
}

bool SkarnCefApp::DispatchMessage(CefRefPtr<CefBrowser> browser, const std::string& name,
                                  CefRefPtr<CefListValue> arguments) {
  const ShellMessage* entry =
      ShellMessages::Receive(name, MessageDirection::kToRenderer, arguments);
  // An entry without an event_data function counts as unknown, so the message is logged and
  // refused.
  if (!entry || !entry->event_data) return false;
  const std::string data = entry->event_data(arguments);
  // Outcome replies take the request id and success flag from their fixed OutcomeArguments
  // positions, not from the entry's request_id.
  if (entry->flags & kOutcomeEvent) {
    DispatchShellNotification(browser,
                              arguments->GetString(OutcomeArguments::kRequestId).ToString().c_str(),
                              arguments->GetBool(OutcomeArguments::kSucceeded), name.c_str(),
                              data.c_str());
  } else {
    // The page's messageId comes from the entry's request-id argument, or 0 when the entry has
    // none. A negative int is shown as unsigned, so with a 32-bit unsigned -1 appears as
    // 4294967295.
    const int message_id = entry->request_id >= 0 ? arguments->GetInt(entry->request_id) : 0;
    DispatchShellEvent(browser, name.c_str(), data.c_str(), message_id);
  }
  return true;
}

void SkarnCefApp::DispatchShellNotification(CefRefPtr<CefBrowser> browser,
                                            const char* transaction_id, bool succeeded,
                                            const char* name, const char* data) {
  if (!browser || !transaction_id || !name) return;
  // The event is kept in a global before dispatch. Every value is embedded through
  // JavaScriptLiteral, so no received text can end its literal early.
  const std::string script =
      "window.lwvShellEvent = new CustomEvent(\"shellNotification\", { detail: { "
      "transactionId: " + JavaScriptLiteral(transaction_id) +
      ", succeeded: " + JavaScriptLiteral(core::JsonBoolText(succeeded)) +
      ", name: " + JavaScriptLiteral(name) +
      ", data: " + JavaScriptLiteral(data ? data : "") +
      " } }); window.skarnShell.dispatchEvent(window.lwvShellEvent);";
  RunInMainFrame(browser, script);
}

void SkarnCefApp::DispatchShellEvent(CefRefPtr<CefBrowser> browser, const char* event_name,
                                     const char* data, int message_id) {
  if (!browser || core::IsNullOrEmpty(event_name)) return;
  const std::string script =
      "window.lwvShellEvent2 = new CustomEvent(" + JavaScriptLiteral(event_name) +
      ", { detail: { data: " + JavaScriptLiteral(data ? data : "") +
      ", messageId: " + std::to_string(static_cast<unsigned>(message_id)) +
      " } }); window.skarnShell.dispatchEvent(window.lwvShellEvent2);";
  RunInMainFrame(browser, script);
}

void SkarnCefApp::RunInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script) {
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

void SkarnCefApp::OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefV8Context> /*context*/,
                                      CefRefPtr<CefV8Exception> exception,
                                      CefRefPtr<CefV8StackTrace> stack_trace) {
  if (exception) {
    // The message and resource name are escaped for the log; the line number is written as is.
    LOG(ERROR) << "Uncaught javascript exception\n     "
               << core::EscapeForLog(exception->GetMessage().ToString()) << " ("
               << core::EscapeForLog(exception->GetScriptResourceName().ToString()) << ":"
               << exception->GetLineNumber() << ")\n";
  }
  // The stack trace is passed on even when there is no exception object.
  core::LogJavaScriptStackTrace(stack_trace);
}

}  // namespace cef_objects
}  // namespace lwv_shell
