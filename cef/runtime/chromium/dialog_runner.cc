#include "runtime/chromium/dialog_runner.h"

#include <utility>

#include "dialog_manager/dialog_manager.h"
#include "runtime/layer_log.h"
#include "runtime/worker_pool.h"

namespace cef_runtime {

namespace {

// "https://app.example" of an address: who is asking, as browsers title
// their page dialogs.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

// A dialog this thread showed that ended without an answer although the
// user did not cancel it (zenity could not start, its answer could not be
// used): the library says why on standard error only, which the log does
// not keep, while the page gets the same answer as for a cancel.
void LogDialogFailure(const std::string& dialog) {
  const std::string reason = dialog_manager::LastDialogFailure();
  if (!reason.empty()) {
    LayerLog(LOGSEVERITY_ERROR,
             "Chromium engine: a page's " + dialog + " dialog failed: " + reason);
  }
}

Json AnswerPageDialog(const Json& params) {
  const std::string type = StringMember(params, "type");
  const std::string message = StringMember(params, "message");
  const std::string title = OriginOf(StringMember(params, "url")) + " says";
  if (type == "alert") {
    dialog_manager::ShowMessageDialog(title.c_str(), message.c_str());
    return {{"accept", true}};
  }
  if (type == "prompt") {
    std::string text;
    const std::string proposed = StringMember(params, "defaultPrompt");
    const bool accepted =
        dialog_manager::ShowPromptDialog(title.c_str(), message.c_str(), proposed.c_str(), &text);
    Json answer = {{"accept", accepted}};
    if (accepted) answer["promptText"] = text;
    return answer;
  }
  if (type == "beforeunload") {
    const bool leave = dialog_manager::ShowConfirmDialog(
        "Leave page?", "Changes you made may not be saved.");
    return {{"accept", leave}};
  }
  return {{"accept", dialog_manager::ShowConfirmDialog(title.c_str(), message.c_str())}};
}

// A page waits for its dialog, so one page has at most one open at a time;
// this many pages' dialogs are shown at once and later ones wait their
// turn, however many pages (or frames) ask.
constexpr size_t kMaxDialogThreads = 4;

// Shared by every engine: at shutdown the dialogs still open are closed as
// if cancelled, so the pool's threads end.
WorkerPool& DialogPool() {
  static WorkerPool* pool = new WorkerPool(
      "lwv-dialog", kMaxDialogThreads,
      {&dialog_manager::CancelDialogsForShutdown, &dialog_manager::AllowDialogsAgain});
  return *pool;
}

}  // namespace

DialogRunner::DialogRunner() : stopped_(std::make_shared<std::atomic<bool>>(false)) {}

DialogRunner::~DialogRunner() { Stop(); }

void DialogRunner::Stop() { *stopped_ = true; }

void DialogRunner::Show(std::shared_ptr<DevToolsPipe> pipe, const std::string& method,
                        const Json& params, const std::string& session) {
  if (*stopped_ || !pipe) return;
  std::shared_ptr<std::atomic<bool>> stopped = stopped_;
  const bool posted = DialogPool().Post([pipe, method, params, session, stopped] {
    if (method == "Page.javascriptDialogOpening") {
      const Json answer = AnswerPageDialog(params);
      LogDialogFailure(StringMember(params, "type"));
      if (!*stopped) pipe->Send("Page.handleJavaScriptDialog", answer, session);
      return;
    }
    dialog_manager::StringList chosen;
    const bool multiple = StringMember(params, "mode") == "selectMultiple";
    if (!dialog_manager::ShowFileOpenDialog("Open", multiple, nullptr, 0, chosen)) {
      LogDialogFailure("file");
      return;
    }
    if (*stopped) return;
    Json files = Json::array();
    for (int i = 0; i < chosen.GetTotalStrings(); ++i) files.push_back(chosen.GetString(i));
    pipe->Send("DOM.setFileInputFiles",
               {{"files", files}, {"backendNodeId", IntMember(params, "backendNodeId")}},
               session);
  });
  // A page waits for its dialog: one that cannot be shown is dismissed.
  if (!posted && method == "Page.javascriptDialogOpening") {
    pipe->Send("Page.handleJavaScriptDialog", {{"accept", false}}, session);
  }
}

}  // namespace cef_runtime
