/*
 * Answers the /api/file methods other than read. HandleRequest turns the query into a Method
 * value, the decoded path parameters, the delete and copy flags and the POST body, keeps the
 * callback and hands over to StartWorker. DoWork then calls the file services for that method,
 * leaves the status in status_ and any JSON in response_, and resumes the browser through
 * callback_. SetResponseHeaders settles the final status and length from that state, and Read
 * streams response_. kMethods maps query names to Method values, and kPathParameters, indexed by
 * the same value, names the query keys that fill file_ and second_file_.
 */
#include "shell/cef_objects/file_resource_handler.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/json.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The methods of /api/file besides "read", compared ignoring letter case.
const ApiMethodName kMethods[] = {
    {"exists", FileResourceHandler::kExists},       {"writable", FileResourceHandler::kWritable},
    {"times", FileResourceHandler::kTimes},         {"size", FileResourceHandler::kSize},
    {"create", FileResourceHandler::kCreate},       {"delete", FileResourceHandler::kDelete},
    {"save", FileResourceHandler::kSave},           {"copy", FileResourceHandler::kCopy},
    {"rename", FileResourceHandler::kRename},       {"zip", FileResourceHandler::kZip},
    {"unzip", FileResourceHandler::kUnzip},         {"compare", FileResourceHandler::kCompare},
    {"isSymlink", FileResourceHandler::kIsSymlink},
};

// Each method's path parameters, by method: the first file (the target, the
// source of copy and rename, the archive of unzip and zip) and the second
// (the destination of copy and rename, the folder of unzip); delete also
// reads move-to-trash (default true), copy overwrite (default false). Create,
// save and zip take the POST body.
struct PathParameters {
  const char* first;
  const char* second;
};
// Indexed by the Method value, so rows must follow the enum's order: kCopy is 8, and row 8 gives
// "source-file" and "dest-file".
const PathParameters kPathParameters[] = {
    {nullptr, nullptr},            // none
    {"file", nullptr},             // exists
    {"file", nullptr},             // writable
    {"file", nullptr},             // times
    {"file", nullptr},             // size
    {"file", nullptr},             // create
    {"file", nullptr},             // delete
    {"file", nullptr},             // save
    {"source-file", "dest-file"},  // copy
    {"source-file", "dest-file"},  // rename
    {"file", nullptr},             // zip
    {"source-file", "dest-file"},  // unzip
    {"file1", "file2"},            // compare
    {"file", nullptr},             // isSymlink
};
// Catches a method added to the enum without a row; a row put in the wrong place still passes.
static_assert(sizeof(kPathParameters) / sizeof(kPathParameters[0]) ==
                  FileResourceHandler::kIsSymlink + 1,
              "one entry per method");

// Sizes as the automation harness expects them: in whole KiB, rounded.
uint64_t RoundToKib(uint64_t size) {
  // The quotient is rounded to the nearest whole KiB, in float: 1536 bytes gives 1.5, which rounds
  // to 2 and answers 2048; 1535 answers 1024, and 511 answers 0.
  return static_cast<uint64_t>(std::round(static_cast<float>(size) / 1024.0f)) * 1024;
}

// The data of create and save is handed on with a 32-bit length.
bool FitsLength(const std::string& data) { return data.size() <= UINT32_MAX; }

}  // namespace

FileResourceHandler::FileResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
                                         int shell_mode)
    : shell_mode_(shell_mode), file_services_(file_services) {}

bool FileResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                        CefRefPtr<CefCallback> callback) {
  // The early returns leave method_ at kNone and status_ unset here; SetResponseHeaders then
  // answers 500 without file services and 501 for a missing or unknown method.
  handle_request = true;
  if (!file_services_) return true;
  const core::QueryParameterMap params = ParseRequestQuery(request);
  if (!params.empty()) {
    // With no query at all, method_ keeps kNone.
    method_ = FindApiMethod(QueryValue(params, "method"), kMethods, true, kNone);
  }
  if (method_ == kNone) return true;

  const PathParameters& names = kPathParameters[method_];
  // A method whose row has no second key leaves second_file_ empty.
  if (names.first) file_ = core::UrlDecode(QueryValue(params, names.first));
  if (names.second) second_file_ = core::UrlDecode(QueryValue(params, names.second));
  if (method_ == kDelete) {
    // Parsed into the members the header initialises (move to trash true, overwrite false).
    core::ParseBool(QueryValue(params, "move-to-trash").c_str(), &move_to_trash_);
  }
  if (method_ == kCopy) core::ParseBool(QueryValue(params, "overwrite").c_str(), &overwrite_);
  // No body is an empty one; a body that cannot be read is no body at all,
  // and create and save refuse to write it.
  body_.clear();
  // Only an unreadable body is flagged; a request without a body leaves body_ empty, which create
  // turns into an empty file.
  body_unreadable_ = ReadPostBody(request, &body_, file_services_) == PostBody::kUnreadable;
  // Kept so that DoWork can resume the browser once the answer is ready.
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

void FileResourceHandler::DoWork() {
  const char* file = file_.c_str();
  // Every Method but kNone has a case, and HandleRequest never reaches StartWorker with kNone.
  switch (method_) {
    case kExists:
      // These yes-or-no queries answer through the status alone: 200 for yes, 204 for no, with no
      // body.
      status_ = file_services_->FileExists(file) ? 200 : 204;
      break;
    case kWritable:
      status_ = file_services_->IsFileWritable(file) ? 200 : 204;
      break;
    case kIsSymlink:
      status_ = file_services_->IsSymbolicLink(file) ? 200 : 204;
      break;
    case kTimes:
      AnswerTimes();
      break;
    case kSize:
      AnswerSize();
      break;
    case kCreate:
      AnswerCreate();
      break;
    case kDelete:
      // A missing file answers 404 before any delete is tried.
      if (!file_services_->FileExists(file)) {
        status_ = 404;
      } else {
        AnswerSuccess(204, file_services_->DeleteFile(file, move_to_trash_));
      }
      break;
    case kSave:
      // Saving never creates a file.
      if (!file_services_->FileExists(file)) {
        status_ = 404;
      } else if (body_unreadable_) {
        LOG(ERROR) << "FileResourceHandler did not save " << file_
                   << ": the request body could not be read";
        AnswerSuccess(204, false);
      } else {
        // The length check comes first, so an oversized body never reaches WriteFile.
        AnswerSuccess(
            204, FitsLength(body_) && file_services_->WriteFile(
                                          file, body_.data(), static_cast<uint32_t>(body_.size())));
      }
      break;
    case kCopy:
      AnswerCopy();
      break;
    case kRename:
      AnswerRename();
      break;
    case kCompare:
      // Both files must exist; otherwise 404 and no comparison.
      if (!file_services_->FileExists(file) || !file_services_->FileExists(second_file_.c_str())) {
        status_ = 404;
      } else {
        AnswerSuccess(204, file_services_->AreFilesEqual(file, second_file_.c_str()));
      }
      break;
    case kZip:
      AnswerZip();
      break;
    case kUnzip:
      AnswerUnzip();
      break;
    default:
      status_ = 501;
      break;
  }
  // Called only after status_ and response_ are final, because SetResponseHeaders reads them.
  callback_->Continue();
}

void FileResourceHandler::AnswerTimes() {
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  // Any failure to read the times is answered as a missing file.
  if (!file_services_->GetFileTimes(file_.c_str(), &creation_ms, &modification_ms)) {
    status_ = 404;
    return;
  }
  status_ = 204;
  SetTimesAnswer(&response_, creation_ms, modification_ms);
}

void FileResourceHandler::AnswerSize() {
  uint64_t size = 0;
  if (!file_services_->GetFileSize(file_.c_str(), &size)) {
    status_ = 404;
    return;
  }
  status_ = 204;
  // The size is written as a JSON string: 4096 bytes answers {"size":"4096"}.
  response_.SetFormatted("{\"%s\":\"%lld\"}", "size", static_cast<long long>(size));
}

void FileResourceHandler::AnswerCreate() {
  const char* file = file_.c_str();
  // Create never replaces a file: an existing one is refused with 400, before the body is looked
  // at.
  if (file_services_->FileExists(file)) {
    status_ = 400;
    return;
  }
  if (body_unreadable_) {
    LOG(ERROR) << "FileResourceHandler did not create " << file_
               << ": the request body could not be read";
    AnswerSuccess(201, false);
    return;
  }
  // An empty body creates an empty file; any other body is written with the 32-bit length check
  // first.
  const bool created =
      body_.empty()
          ? file_services_->CreateEmptyFile(file)
          : FitsLength(body_) && file_services_->CreateFileWithData(
                                     file, body_.data(), static_cast<uint32_t>(body_.size()));
  AnswerSuccess(201, created);
}

void FileResourceHandler::AnswerCopy() {
  if (!file_services_->FileExists(file_.c_str())) {
    status_ = 404;
  } else if (second_file_.empty() ||
             (file_services_->FileExists(second_file_.c_str()) && !overwrite_)) {
    status_ = 400;
  } else {
    AnswerSuccess(204, file_services_->CopyFile(file_.c_str(), second_file_.c_str(), overwrite_));
  }
}

void FileResourceHandler::AnswerRename() {
  if (!file_services_->FileExists(file_.c_str())) {
    status_ = 404;
  } else if (file_services_->FileExists(second_file_.c_str())) {
    status_ = 400;
  } else {
    AnswerSuccess(204, file_services_->MoveFile(file_.c_str(), second_file_.c_str()));
  }
}

void FileResourceHandler::AnswerZip() {
  // An invalid request answers 400 with no JSON.
  if (!ParseZipRequest()) {
    status_ = 400;
    return;
  }
  status_ = 204;
  uint64_t raw_size = 0;
  uint64_t zip_size = 0;
  if (!file_services_->ZipFiles(&zip_entries_, file_.empty() ? nullptr : file_.c_str(), &raw_size,
                                &zip_size)) {
    // A failed zip keeps 204 and reports success false.
    SetSuccessAnswer(&response_, false);
    return;
  }
  // Both sizes are rounded, so an expected answer does not change with the compressor's exact
  // output.
  if (shell_mode_ == APP_MODE_AUTOMATION) {
    zip_size = RoundToKib(zip_size);
    raw_size = RoundToKib(raw_size);
  }
  // The count is the number of entries asked for.
  AnswerZipSizes(zip_size, raw_size, static_cast<int>(zip_entries_.size()));
}

void FileResourceHandler::AnswerUnzip() {
  if (!file_services_->FileExists(file_.c_str())) {
    status_ = 404;
    return;
  }
  // The destination folder must already exist; unzip does not create it.
  if (!file_services_->DirectoryExists(second_file_.c_str())) {
    status_ = 400;
    return;
  }
  status_ = 204;
  file_io::UnzipResult result;
  const bool extracted = file_services_->UnZip(file_.c_str(), second_file_.c_str(), &result);
  if (extracted) {
    AnswerZipSizes(result.zip_size, result.raw_size, static_cast<int>(result.extracted.size()));
    return;
  }
  // The fixed keys plus four numbers of at most 20 characters each stay well inside 512 bytes.
  char head[512];
  snprintf(head, sizeof(head),
           "{\"%s\":\"%s\",\"%s\":\"%lld\",\"%s\":\"%lld\",\"%s\":\"%d\",\"%s\":\"%d\",\"%s\":[",
           "success", "false", "zipSize", static_cast<long long>(result.zip_size), "rawSize",
           static_cast<long long>(result.raw_size), "fileCount",
           static_cast<int>(result.extracted.size()), "failedFileCount",
           static_cast<int>(result.failed.size()), "failedFiles");
  std::string reply = head;
  // Names may hold quotes and control characters: each is written as a JSON
  // string, and the names that fit ("]}" and the terminator included) are
  // listed; the count still counts them all.
  std::string names;
  for (const std::string& name : result.failed) {
    const std::string escaped = core::JsonToString(core::json(name));
    const size_t separator = names.empty() ? 0 : 1;
    // The 3 covers "]}" and the terminator. With a 100-character head and 10150 characters of
    // names, a 10-character name with its comma needs 100 + 3 + 10150 + 1 + 10 = 10264 > 10240, so
    // listing stops there, and no later, shorter name is tried.
    if (reply.size() + 3 + names.size() + separator + escaped.size() >
        static_cast<size_t>(kMaxReplyLength)) {
      break;
    }
    if (separator) names += ',';
    names += escaped;
  }
  // The array is closed even when no name fits: "failedFiles":[]}.
  reply += names + "]}";
  response_.SetString(reply.c_str());
}

void FileResourceHandler::AnswerSuccess(int status, bool success) {
  status_ = status;
  SetSuccessAnswer(&response_, success);
}

void FileResourceHandler::AnswerZipSizes(uint64_t zip_size, uint64_t raw_size, int file_count) {
  // Sets only the body; callers set status_ to 204 beforehand.
  response_.SetFormatted("{\"%s\":\"%s\",\"%s\":\"%lld\",\"%s\":\"%lld\",\"%s\":\"%d\"}", "success",
                         "true", "zipSize", static_cast<long long>(zip_size), "rawSize",
                         static_cast<long long>(raw_size), "fileCount", file_count);
}

bool FileResourceHandler::ParseZipRequest() {
  core::json request;
  if (!core::ParseJsonString(body_.c_str(), &request)) {
    LOG(ERROR) << "FileResourceHandler failed to parse zip request JSON";
    return false;
  }
  // The body must be an object with a non-empty "entries" array.
  if (!request.is_object() || !request.contains("entries") || !request["entries"].is_array() ||
      request["entries"].empty()) {
    LOG(ERROR) << "FileResourceHandler failed to parse zip request entries.\n" << body_;
    return false;
  }
  std::vector<file_io::ZipEntry> entries;
  for (const core::json& element : request["entries"]) {
    std::string source_type;
    std::string source_value;
    file_io::ZipEntry entry;
    // Each entry needs sourceType, sourceValue and destinationName, all non-empty strings.
    bool valid = core::GetJsonString(element, "sourceType", &source_type) &&
                 core::GetJsonString(element, "sourceValue", &source_value) &&
                 core::GetJsonString(element, "destinationName", &entry.destination_name) &&
                 !source_type.empty() && !source_value.empty() && !entry.destination_name.empty();
    if (valid && source_type == "string") {
      entry.source_type = file_io::ZIP_SOURCE_DATA;
      entry.data = source_value;
    } else if (valid && source_type == "file") {
      entry.source_type = file_io::ZIP_SOURCE_FILE;
      entry.source_path = source_value;
      // A file source must exist when the request is parsed.
      valid = file_services_->FileExists(source_value.c_str());
    } else {
      valid = false;
    }
    // One bad entry rejects the whole request; entries are gathered locally, so zip_entries_ is
    // untouched on failure.
    if (!valid) {
      LOG(ERROR) << "FileResourceHandler failed to parse zip request JSON: \n" << body_;
      return false;
    }
    entries.push_back(std::move(entry));
  }
  // Appended after any entries already held.
  zip_entries_.insert(zip_entries_.end(), entries.begin(), entries.end());
  return true;
}

void FileResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64_t& response_length,
                                             CefString& /*redirect_url*/) {
  // Zero for every error answer and for HEAD.
  response_length = 0;
  const char* mime_type = nullptr;
  if (!file_services_) {
    status_ = 500;
  } else if (method_ == kNone) {
    status_ = 501;
  } else {
    mime_type = "text/json";
    // A HEAD request runs the operation but gets no body.
    if (is_head_) {
      // The operation has already run; only its body is dropped, so the declared length stays 0.
      response_.SetString(nullptr);
    } else {
      response_length = response_.GetSize();
    }
  }
  SetStandardResponse(response, status_, mime_type, response_length);
}

bool FileResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                               CefRefPtr<CefResourceReadCallback> /*callback*/) {
  // Returning false with 0 read ends the body; a HEAD request never gets bytes.
  if (bytes_to_read < 1 || is_head_) {
    bytes_read = 0;
    return false;
  }
  // Continues from where the previous Read in response_ stopped.
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
