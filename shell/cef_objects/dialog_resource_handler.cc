/*
 * Serves /api/dialog in two stages. HandleRequest, on the IO thread, parses the query, collects
 * the filters and takes the dialog manager's turn, then posts ShowDialog to the UI thread.
 * ShowDialog picks the mode's dialog or the preset, fills status_ and response_, gives the turn
 * back and resumes the browser. SetResponseHeaders and Read then serve response_. Filters come
 * from a POST body when it yields a usable entry, else from the mode's defaults.
 */
#include "shell/cef_objects/dialog_resource_handler.h"

#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/json.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The dialogs of /api/dialog, by the parameter `mode` (any letter case).
// Every mode reads initial-path and dialog-title; open also reads
// allow-multiple-selection; open and save-as take filters from a POST body.
const ApiMethodName kModes[] = {
    {"directory", DialogResourceHandler::kDirectory},
    {"open", DialogResourceHandler::kOpen},
    {"saveas", DialogResourceHandler::kSaveAs},
};

// The filters of an open dialog whose request brings none that can be read.
constexpr char kDefaultOpenFilters[] =
    "{\"file_types\":[{\"name\":\"HTML Files\",\"extensions\":[\"html\",\"htm\"]},"
    "{\"name\":\"Cascading Style Sheets\",\"extensions\":[\"css\"]},"
    "{\"name\":\"Javascript Files\",\"extensions\":[\"js\"]},"
    "{\"name\":\"XML files\",\"extensions\":[\"xml\"]},"
    "{\"name\":\"JSON files\",\"extensions\":[\"json\"]},"
    "{\"name\":\"All files\",\"extensions\":[\"*\"]}]}";

// The same for a save-as dialog; a proposed name with an extension X adds
// "X files" for X first.
constexpr char kDefaultSaveAsFilters[] =
    "{\"file_types\":[{\"name\":\"All files\",\"extensions\":[\"*\"]}]}";

const char* IgnoredEntryPrefix() { return "Ignoring invalid file extension entry. "; }

// The save-as defaults for a proposed path: with the extension of its file
// name first, when it has one.
std::string SaveAsFilters(const std::string& initial_path) {
  std::string folder;
  std::string name;
  const char* extension = core::SplitFilePath(initial_path.c_str(), &folder, &name)
                              ? core::GetFileExtension(name.c_str())
                              : nullptr;
  // A path that cannot be split, or a name with no extension, gets only the single catch-all
  // filter.
  if (core::IsNullOrEmpty(extension)) return kDefaultSaveAsFilters;
  core::json filters = {
      {"file_types",
       {{{"name", std::string(extension) + " files"}, {"extensions", {extension}}},
        {{"name", "All files"}, {"extensions", {"*"}}}}}};
  return core::JsonToString(filters);
}

}  // namespace

DialogResourceHandler::DialogResourceHandler(
    CefRefPtr<file_io::FileIOManagerBase> file_services,
    std::shared_ptr<FileDialogManagerBase> dialog_manager)
    : file_services_(file_services), dialog_manager_(std::move(dialog_manager)) {}

void DialogResourceHandler::SetPresetResultPath(const char* path) {
  // A null path is stored as empty, which HandleRequest treats as no preset.
  preset_path_ = path ? path : "";
}

void DialogResourceHandler::SetCancelled() { cancelled_ = true; }

bool DialogResourceHandler::ParseFileTypes(const std::string& text,
                                           std::vector<FileTypeFilter>* filters) {
  // Empty text or no output vector returns false without logging, and ReadFilters then falls back
  // to the defaults.
  if (text.empty() || !filters) return false;
  core::json parsed;
  if (!core::ParseJsonString(text.c_str(), &parsed) || !parsed.is_object() ||
      !parsed.contains("file_types") || !parsed["file_types"].is_array()) {
    LOG(ERROR) << "Dialog resource handler failed to parse file extension JSON";
    return false;
  }
  bool added = false;
  for (const core::json& element : parsed["file_types"]) {
    FileTypeFilter filter;
    if (!core::GetJsonString(element, "name", &filter.name) || filter.name.empty()) {
      LOG(INFO) << IgnoredEntryPrefix() << "The entry's name must be a non-empty string. \""
                << core::JsonToString(element) << "\"";
      continue;
    }
    if (!element.contains("extensions") || !element["extensions"].is_array()) {
      LOG(INFO) << IgnoredEntryPrefix() << "File extension array is not properly formatted. \""
                << core::JsonToString(element) << "\"";
      continue;
    }
    // Non-string or empty extensions are dropped silently. For example, ["css", 3, ""] keeps only
    // "css". An entry is kept only with a name and at least one extension left.
    for (const core::json& extension : element["extensions"]) {
      if (extension.is_string() && !extension.get<std::string>().empty()) {
        filter.extensions.push_back(extension.get<std::string>());
      }
    }
    if (filter.extensions.empty()) {
      LOG(INFO) << IgnoredEntryPrefix() << "File extension array is empty.";
      continue;
    }
    filters->push_back(std::move(filter));
    added = true;
  }
  // *filters is appended to, never cleared, which is why ReadFilters clears it before retrying
  // with the defaults.
  return added;
}

bool DialogResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                          CefRefPtr<CefCallback> callback) {
  // Returning with handle_request true answers at once. Every early return below relies on status_
  // still being 400 and response_ being empty.
  handle_request = true;
  status_ = 400;
  if (!file_services_) return true;
  const std::string method = core::ToLowerAscii(request->GetMethod().ToString().c_str());
  if (method != "get" && method != "post") return true;

  const core::QueryParameterMap params = ParseRequestQuery(request);
  // Without any query parameter mode_ stays kNone, and the request still reaches ShowDialog, which
  // answers 400 unless it was cancelled.
  if (!params.empty()) {
    mode_ = FindApiMethod(QueryValue(params, "mode"), kModes, true, kNone);
    initial_path_ = core::UrlDecode(QueryValue(params, "initial-path"));
    dialog_title_ = core::UrlDecode(QueryValue(params, "dialog-title"));
    allow_multiple_selection_ =
        core::ToLowerAscii(QueryValue(params, "allow-multiple-selection").c_str()) == "true";
  }
  // Filters are collected only for the modes whose dialogs take them. initial_path_ must already
  // be decoded here, since the save-as defaults are derived from it.
  if (mode_ == kOpen || mode_ == kSaveAs) ReadFilters(request, method == "post");

  // Presets, cancels and requests without a mode show nothing: they need
  // no turn.
  if (!cancelled_ && preset_path_.empty() && mode_ != kNone && dialog_manager_) {
    // A refused reservation answers 409 at once. A granted one is recorded in reserved_ so that
    // ShowDialog gives the turn back.
    if (!dialog_manager_->TryReserveDialog()) {
      constexpr char kBusy[] = "Another native dialog is starting or open";
      LOG(WARNING) << "Dialog request refused: " << kBusy;
      status_ = 409;
      response_.SetString(kBusy);
      return true;
    }
    reserved_ = true;
  }

  // callback_ is stored before the task is posted because the task may run on the UI thread right
  // away. With handle_request false the browser waits for its Continue.
  callback_ = callback;
  handle_request = false;
  PostDialogTask();
  return true;
}

void DialogResourceHandler::ReadFilters(CefRefPtr<CefRequest> request, bool is_post) {
  std::string text;
  // A GET, an unreadable body and an empty body all take the mode's defaults.
  if (!is_post || !ReadPostData(request, &text, file_services_) || text.empty()) {
    text = mode_ == kOpen ? kDefaultOpenFilters : SaveAsFilters(initial_path_);
  }
  // A body with no usable entry is replaced by the fixed defaults, not the ones derived from
  // initial-path, so the dialog still gets filters.
  if (!ParseFileTypes(text, &filters_)) {
    filters_.clear();
    ParseFileTypes(mode_ == kOpen ? kDefaultOpenFilters : kDefaultSaveAsFilters, &filters_);
  }
}

void DialogResourceHandler::PostDialogTask() {
  // The bound reference keeps the handler alive until the task has run.
  CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(&DialogResourceHandler::ShowDialog,
                                                          CefRefPtr<DialogResourceHandler>(this))));
}

void DialogResourceHandler::ShowDialog() {
  // The cancel check comes first, so a cancel wins over a preset and over any mode, even a missing
  // one.
  if (cancelled_) {
    status_ = 204;
  } else if (mode_ == kDirectory) {
    ShowDirectoryDialog();
  } else if (mode_ == kOpen) {
    ShowOpenDialog();
  } else if (mode_ == kSaveAs) {
    ShowSaveAsDialog();
  } else {
    status_ = 400;
  }
  // The turn is released before Continue, so a request that starts once this one is answered can
  // take it.
  if (reserved_) dialog_manager_->ReleaseDialog();
  if (callback_) callback_->Continue();
}

void DialogResourceHandler::ShowDirectoryDialog() {
  std::string chosen = preset_path_;
  if (chosen.empty() && dialog_manager_) {
    chosen =
        dialog_manager_->ShowDirectoryPickerDialog(initial_path_.c_str(), dialog_title_.c_str());
  }
  // An empty choice answers 204 with an empty body.
  status_ = chosen.empty() ? 204 : 200;
  response_.SetString(chosen.c_str());
}

void DialogResourceHandler::ShowOpenDialog() {
  std::vector<std::string> chosen;
  if (!preset_path_.empty()) {
    chosen.push_back(preset_path_);
  } else if (dialog_manager_) {
    std::string start_folder;
    std::string ignored;
    // The dialog starts in initial_path_ itself when that is a folder, in its parent when it is an
    // existing file, else with no start folder. For example, an existing /a/b.txt starts in /a.
    if (file_services_->DirectoryExists(initial_path_.c_str())) {
      start_folder = initial_path_;
    } else if (!file_services_->FileExists(initial_path_.c_str()) ||
               !core::SplitFilePath(initial_path_.c_str(), &start_folder, &ignored)) {
      start_folder.clear();
    }
    chosen = dialog_manager_->ShowFileOpenDialog(start_folder.c_str(), dialog_title_.c_str(),
                                                 allow_multiple_selection_, filters_);
  }
  if (chosen.empty()) {
    status_ = 204;
    return;
  }
  status_ = 200;
  // With single selection, only the first path is answered, as plain text.
  if (!allow_multiple_selection_) {
    response_.SetString(chosen[0].c_str());
    return;
  }
  // Each path exactly as chosen: a backslash or a quote is part of a name.
  response_.SetString(core::JsonToString(core::json{{"paths", chosen}}).c_str());
}

void DialogResourceHandler::ShowSaveAsDialog() {
  std::string chosen = preset_path_;
  if (chosen.empty() && dialog_manager_) {
    std::string folder;
    std::string name;
    // A path that cannot be split offers no folder and no proposed name.
    if (!core::SplitFilePath(initial_path_.c_str(), &folder, &name)) {
      folder.clear();
      name.clear();
    }
    // The existence of the folder and of the proposed file are checked here, just before the
    // dialog opens, and passed to it as flags.
    chosen = dialog_manager_->ShowFileSaveAsDialog(
        folder.c_str(), name.c_str(), file_services_->DirectoryExists(folder.c_str()),
        file_services_->FileExists(initial_path_.c_str()), dialog_title_.c_str(), filters_);
  }
  status_ = chosen.empty() ? 204 : 200;
  response_.SetString(chosen.c_str());
}

void DialogResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                               int64_t& response_length,
                                               CefString& /*redirect_url*/) {
  response_length = response_.GetSize();
  // JSON is announced only for an open dialog with multiple selection, the one case where
  // ShowOpenDialog writes the paths object.
  const bool json = mode_ == kOpen && allow_multiple_selection_;
  SetStandardResponse(response, status_, json ? "text/json" : "text/plain", response_length);
}

bool DialogResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                 CefRefPtr<CefResourceReadCallback> /*callback*/) {
  // Each call copies the next part of response_, up to bytes_to_read bytes.
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
