#include "shell/cef_objects/directory_resource_handler.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <deque>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/json.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The methods of /api/directory, compared ignoring letter case, and their
// parameters:
//   exists, times, empty, create, removeTemp   path
//   delete                                     path, move-to-trash (default true)
//   copy                                       source-path, dest-path, overwrite (default false)
//   move                                       source-path, dest-path
//   read                                       path, recursive (default false)
//   createTemp                                 none
const ApiMethodName kMethods[] = {
    {"exists", DirectoryResourceHandler::kExists},
    {"times", DirectoryResourceHandler::kTimes},
    {"empty", DirectoryResourceHandler::kEmpty},
    {"create", DirectoryResourceHandler::kCreate},
    {"delete", DirectoryResourceHandler::kDelete},
    {"copy", DirectoryResourceHandler::kCopy},
    {"move", DirectoryResourceHandler::kMove},
    {"read", DirectoryResourceHandler::kRead},
    {"createTemp", DirectoryResourceHandler::kCreateTemp},
    {"removeTemp", DirectoryResourceHandler::kRemoveTemp},
};

// The old icon file of another desktop, never shown to the page.
constexpr char kIconFileName[] = "Icon\r";

// The text of one listed entry besides its name and path (the keys, the
// longest type and boolean, three numbers of up to 20 digits), rounded up.
constexpr size_t kEntryTextLength = 180;
// The text around a level's entries ("contents":[ and ]), rounded up.
constexpr size_t kLevelTextLength = 16;

// Appends the text as a JSON string, quotes included, exactly as it is on
// disk: a backslash or a quote is an ordinary byte of a name here.
void AppendJsonString(const std::string& text, std::string* out) {
  out->append(core::JsonToString(core::json(text)));
}

}  // namespace

DirectoryResourceHandler::DirectoryResourceHandler(
    CefRefPtr<file_io::FileIOManagerBase> file_services)
    : file_services_(file_services) {}

bool DirectoryResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                             CefRefPtr<CefCallback> callback) {
  if (file_services_) {
    const core::QueryParameterMap params = ParseRequestQuery(request);
    if (!params.empty()) {
      method_ = FindApiMethod(QueryValue(params, "method"), kMethods, true, kNone);
    }
    switch (method_) {
      case kCopy:
        core::ParseBool(QueryValue(params, "overwrite").c_str(), &overwrite_);
        [[fallthrough]];
      case kMove:
        path_ = QueryValue(params, "source-path");
        dest_path_ = QueryValue(params, "dest-path");
        break;
      case kDelete:
        core::ParseBool(QueryValue(params, "move-to-trash").c_str(), &move_to_trash_);
        path_ = QueryValue(params, "path");
        break;
      case kRead:
        core::ParseBool(QueryValue(params, "recursive").c_str(), &recursive_);
        path_ = QueryValue(params, "path");
        break;
      case kNone:
      case kCreateTemp:
        break;
      default:
        path_ = QueryValue(params, "path");
        break;
    }
    if (method_ != kNone) {
      path_ = core::UrlDecode(path_);
      dest_path_ = core::UrlDecode(dest_path_);
    }
  }
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

void DirectoryResourceHandler::DoWork() {
  const char* path = path_.c_str();
  if (!file_services_) {
    status_ = 500;
  } else {
    switch (method_) {
      case kExists:
        status_ = file_services_->DirectoryExists(path) ? 200 : 204;
        break;
      case kTimes:
        AnswerTimes();
        break;
      case kEmpty:
        AnswerEmpty();
        break;
      case kCreate:
        if (file_services_->DirectoryExists(path)) {
          status_ = 400;
        } else {
          AnswerSuccess(file_services_->CreateDirectory(path));
        }
        break;
      case kDelete:
        if (!file_services_->DirectoryExists(path)) {
          status_ = 404;
        } else {
          AnswerSuccess(file_services_->DeleteDirectory(path, move_to_trash_));
        }
        break;
      case kCopy:
      case kMove:
        if (!file_services_->DirectoryExists(path)) {
          status_ = 404;
        } else if (dest_path_.empty() || (file_services_->DirectoryExists(dest_path_.c_str()) &&
                                          (method_ == kMove || !overwrite_))) {
          status_ = 400;
        } else {
          AnswerSuccess(method_ == kCopy
                            ? file_services_->CopyDirectory(path, dest_path_.c_str(), overwrite_)
                            : file_services_->MoveDirectory(path, dest_path_.c_str()));
        }
        break;
      case kRead:
        AnswerRead();
        break;
      case kCreateTemp:
        AnswerCreateTemp();
        break;
      case kRemoveTemp:
        if (!file_services_->DirectoryExists(path)) {
          status_ = 404;
        } else {
          AnswerSuccess(file_services_->DeleteTempSubfolder(path));
        }
        break;
      default:
        status_ = 501;
        break;
    }
  }
  callback_->Continue();
}

void DirectoryResourceHandler::AnswerTimes() {
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  if (!file_services_->DirectoryExists(path_.c_str())) {
    status_ = 404;
  } else if (!file_services_->GetDirectoryTimes(path_.c_str(), &creation_ms, &modification_ms)) {
    status_ = 500;
  } else {
    status_ = 204;
    SetTimesAnswer(&response_, creation_ms, modification_ms);
  }
}

void DirectoryResourceHandler::AnswerEmpty() {
  if (file_services_->IsDirectoryEmpty(path_.c_str())) {
    status_ = 200;
  } else {
    status_ = file_services_->DirectoryExists(path_.c_str()) ? 204 : 404;
  }
}

void DirectoryResourceHandler::AnswerRead() {
  if (!file_services_->DirectoryExists(path_.c_str())) {
    status_ = 404;
    return;
  }
  status_ = 200;
  std::string body = "{\"success\":true,";
  VisitedFolders visited;
  EnterFolder(path_, false, &visited);
  // The body's length travels as an int.
  if (WriteDirectoryContents(path_, &body, &visited) && body.size() < INT_MAX) {
    body += "}";
    response_.SetData(body.data(), static_cast<int>(body.size()));
  } else {
    response_.SetString("{\"success\":false,\"contents\":[]}");
  }
}

void DirectoryResourceHandler::AnswerCreateTemp() {
  char folder[core::kPathBufferSize] = "";
  const bool created = file_services_->CreateUniqueTempFolder(folder, sizeof(folder));
  // The temporary root comes from the environment and may hold any
  // character: written by the JSON library the path stays exact, and its
  // escapes may make it longer than a formatted answer holds.
  const std::string body = std::string("{\"success\":") + core::JsonBoolText(created) +
                           ",\"path\":" + core::JsonToString(core::json(created ? folder : "")) +
                           "}";
  status_ = 200;
  response_.SetString(body.c_str());
}

void DirectoryResourceHandler::AnswerSuccess(bool success) {
  status_ = 200;
  SetSuccessAnswer(&response_, success);
}

bool DirectoryResourceHandler::EnterFolder(const std::string& folder, bool followed_link,
                                           VisitedFolders* visited) {
  struct stat status;
  if (followed_link || stat(folder.c_str(), &status) != 0) return false;
  return visited->insert({status.st_dev, status.st_ino}).second;
}

bool DirectoryResourceHandler::WriteDirectoryContents(const std::string& folder, std::string* out,
                                                      VisitedFolders* visited) {
  if (folder.empty() || !out) return false;
  std::deque<file_io::DirectoryEntry> entries;
  bool timed_out = false;
  if (!file_services_->ReadDirectory(folder.c_str(), file_io::LIST_ALL, nullptr, &entries,
                                     kListingTimeLimitMs, &timed_out) ||
      timed_out) {
    return false;
  }
  // Room for the whole level at once: growing a large text step by step
  // would hold two copies of it for a moment, each time it grows.
  size_t needed = out->size() + kLevelTextLength;
  for (const file_io::DirectoryEntry& entry : entries) {
    needed += kEntryTextLength + entry.name.size() + entry.path.size();
  }
  out->reserve(needed);
  out->append("\"contents\":[");
  bool first = true;
  // Entries are dropped as they are written, so a large listing does not
  // hold its entries and its text at once.
  for (; !entries.empty(); entries.pop_front()) {
    const file_io::DirectoryEntry& entry = entries.front();
    const bool is_file = entry.type == file_io::DIRECTORY_ENTRY_FILE;
    const bool is_folder = entry.type == file_io::DIRECTORY_ENTRY_FOLDER;
    if (is_file && entry.name == kIconFileName) continue;
    if (!first) out->push_back(',');
    first = false;
    const char* type = is_file ? "file" : is_folder ? "directory" : "unknown";
    if (!is_file && !is_folder) {
      LOG(INFO) << "Unknown entry type encountered while reading directory";
    }
    out->append("{\"type\":\"").append(type).append("\",\"name\":");
    AppendJsonString(entry.name, out);
    out->append(",\"uri\":");
    AppendJsonString(entry.path, out);
    out->append(",\"size\":\"").append(std::to_string(entry.size));
    out->append("\",\"creationDate\":\"").append(std::to_string(entry.creation_ms / 1000));
    out->append("\",\"modifiedDate\":\"").append(std::to_string(entry.modification_ms / 1000));
    out->append("\",\"writable\":\"").append(core::JsonBoolText(entry.writable)).append("\",");
    if (recursive_ && is_folder) {
      struct stat link_status;
      const bool is_link =
          lstat(entry.path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode);
      if (EnterFolder(entry.path, is_link, visited)) {
        const bool listed = WriteDirectoryContents(entry.path, out, visited);
        out->push_back('}');
        if (!listed) return false;
        continue;
      }
    }
    out->append("\"contents\":[]}");
  }
  out->push_back(']');
  return true;
}

void DirectoryResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64_t& response_length,
                                                  CefString& /*redirect_url*/) {
  response_length = response_.GetSize();
  const bool json = method_ != kNone && method_ != kExists && method_ != kEmpty;
  SetStandardResponse(response, status_, json ? "text/json" : nullptr, response_length);
}

bool DirectoryResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                    CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
