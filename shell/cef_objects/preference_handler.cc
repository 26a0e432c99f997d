/*
 * Serves /api/preference. On the IO thread, HandleRequest checks the collaborators, parses and
 * validates the address through ParseRequest and IsValidValue, and for a set reads and validates
 * the POST body; only then does StartWorker run DoWork. DoWork takes over preferences_ and calls
 * DoSet or DoGet, which store or read one typed value by section and key and move status_ from 500
 * to 204 or 200 on success, and then it resumes the request. SetResponseHeaders sends response_'s
 * whole size with status_, and Read streams response_.
 */
#include "shell/cef_objects/preference_handler.h"

#include <memory>
#include <utility>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The methods of /api/preference, compared exactly: get (section, key,
// type, default) answers the stored value; set (section, key, type; the
// value in the POST body) stores it.
const ApiMethodName kMethods[] = {
    {"get", PreferenceHandler::kGet},
    {"set", PreferenceHandler::kSet},
};

// The value types, compared exactly.
const ApiMethodName kTypes[] = {
    {"bool", PreferenceHandler::kBool},
    {"int", PreferenceHandler::kInt},
    {"string", PreferenceHandler::kString},
};

}  // namespace

PreferenceHandler::PreferenceHandler(
    CefRefPtr<file_io::FileIOManagerBase> file_services,
    std::shared_ptr<preferences::PreferenceManagerBase> preferences)
    : file_services_(file_services), preferences_(std::move(preferences)) {}

bool PreferenceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                      CefRefPtr<CefCallback> callback) {
  handle_request = true;
  // Both are checked and each is logged before parsing, so a missing collaborator answers 500
  // whatever the query holds.
  if (!preferences_ || !file_services_) {
    if (!preferences_) LOG(ERROR) << "Preference manager not set in PreferenceHandler";
    if (!file_services_) LOG(ERROR) << "File manager not set in PreferenceHandler";
    status_ = 500;
    return true;
  }
  const std::string url = request->GetURL().ToString();
  if (!ParseRequest(url)) {
    LOG(ERROR) << "Preference Handler - Invalid request URL: " << url;
    status_ = 400;
    return true;
  }
  if (method_ == kSet) {
    std::string body;
    // Here an empty body fails only for bool and int; a string passes this check.
    if (!ReadPostData(request, &body, file_services_) || (body.empty() && type_ != kString)) {
      LOG(ERROR) << "Preference Handler - No value specified";
      status_ = 400;
      return true;
    }
    value_ = body;
    // The empty check applies to every type, so an empty string body is also answered 400 here.
    if (value_.empty() || !IsValidValue(value_)) {
      LOG(ERROR) << "Preference Handler - Value is malformed: " << value_;
      status_ = 400;
      return true;
    }
  }
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

bool PreferenceHandler::ParseRequest(const std::string& url) {
  core::QueryParameterMap params;
  // The query is split after decoding, so the values read below are already decoded and are not
  // decoded again.
  core::ParseQueryString(core::UrlDecode(core::GetUrlQuery(url.c_str())).c_str(), &params);
  // Only presence is checked here; an empty section or key is caught further down.
  for (const char* required : {"method", "type", "section", "key"}) {
    if (params.find(required) == params.end()) {
      LOG(ERROR) << "Preference Handler - Missing one or more required "
                 << "parameters";
      return false;
    }
  }
  const std::string type = QueryValue(params, "type");
  // 0 stands for an unknown name; both enums start at 1, so 0 never collides with a real type or
  // method.
  type_ = FindApiMethod(type, kTypes, false, 0);
  if (type_ == 0) {
    LOG(ERROR) << "Preference Handler - Invalid key type specified " << type;
    return false;
  }
  const std::string method = QueryValue(params, "method");
  method_ = FindApiMethod(method, kMethods, false, 0);
  if (method_ == 0) {
    LOG(ERROR) << "Preference Handler - Invalid method specified: " << method;
    return false;
  }
  section_ = QueryValue(params, "section");
  key_ = QueryValue(params, "key");
  if (section_.empty() || key_.empty()) {
    LOG(ERROR) << "Preference Handler - Empty section or key name";
    return false;
  }
  // A set's value comes from the POST body, so it needs no default.
  if (method_ == kSet) return true;

  if (params.find("default") == params.end()) {
    LOG(ERROR) << "Preference Handler - Missing the default parameter";
    return false;
  }
  default_value_ = QueryValue(params, "default");
  if (default_value_.empty()) {
    LOG(ERROR) << "Preference Handler - Empty default parameter";
    return false;
  }
  // A string default may come quoted: 'text'.
  if (type_ == kString) core::TrimString(&default_value_, true, true, "'");
  // For example type=string&default='abc' is trimmed to abc, while type=int&default=12x fails
  // IsInteger.
  return IsValidValue(default_value_);
}

// Strings accept any text, so only int and bool values can be rejected.
bool PreferenceHandler::IsValidValue(const std::string& text) const {
  bool ignored = false;
  switch (type_) {
    case kInt:
      return core::IsInteger(text.c_str());
    case kBool:
      // Only whether ParseBool accepts the text matters; the parsed value in ignored is discarded.
      return core::ParseBool(text.c_str(), &ignored);
    default:
      return true;
  }
}

void PreferenceHandler::DoWork() {
  // Stays 500 unless DoSet or DoGet succeeds and raises it.
  status_ = 500;
  {
    // Let go before answering: after the answer nothing of the request
    // keeps the store, however long the worker takes to end.
    const std::shared_ptr<preferences::PreferenceManagerBase> store = std::move(preferences_);
    // The pointer is passed raw, and store keeps the manager alive until this block ends.
    if (method_ == kSet) {
      DoSet(store.get());
    } else {
      DoGet(store.get());
    }
  }
  callback_->Continue();
}

void PreferenceHandler::DoSet(preferences::PreferenceManagerBase* store) {
  const char* section = section_.c_str();
  const char* key = key_.c_str();
  bool stored = false;
  switch (type_) {
    case kBool:
      // Any letter case is accepted, but only "true" means true.
      stored = store->SetBool(section, key, value_ == "true");
      break;
    case kInt:
      // value_ already passed IsInteger in HandleRequest, so SafeAtoi converts a checked integer.
      stored = store->SetInt(section, key, core::SafeAtoi(value_.c_str()));
      break;
    default:
      stored = store->SetString(section, key, value_.c_str());
      break;
  }
  // A failed store leaves status_ at 500, so the page learns the write failed.
  if (stored) status_ = 204;
}

void PreferenceHandler::DoGet(preferences::PreferenceManagerBase* store) {
  const char* section = section_.c_str();
  const char* key = key_.c_str();
  bool found = false;
  bool answered = false;
  switch (type_) {
    case kBool: {
      // As in a set, only the exact text "true" gives true, so a default of "TRUE" reads as false.
      const bool default_value = default_value_ == "true";
      bool value = default_value;
      // value starts at the default so the answer holds a defined value; found later decides 200
      // or 204.
      found = store->GetBool(section, key, &value, default_value);
      answered = response_.SetString(value ? "true" : "false");
      break;
    }
    case kInt: {
      const int default_value = core::SafeAtoi(default_value_.c_str());
      int value = default_value;
      found = store->GetInt(section, key, &value, default_value);
      answered = response_.SetFormatted("%d", value);
      break;
    }
    default: {
      char* text = nullptr;
      found = store->GetString(section, key, &text, default_value_.c_str());
      // unique_ptr<char[]> frees the returned string with delete[] when this case ends, whichever
      // branch the answer takes.
      std::unique_ptr<char[]> owned(text);
      // Whole, however long: whatever a set stored must come back (a
      // formatted answer would fail past its stack buffer).
      answered = response_.SetString(text ? text : default_value_.c_str());
      break;
    }
  }
  // For example an absent key gives found false and answered true, so 204 with the default as its
  // body; a failed answer leaves 500.
  if (answered) status_ = found ? 200 : 204;
}

void PreferenceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                           int64_t& response_length, CefString& /*redirect_url*/) {
  // The whole of response_ for every status, so a 204 from a get still carries the default text.
  response_length = response_.GetSize();
  SetStandardResponse(response, status_, "text/plain", response_length);
}

bool PreferenceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                             CefRefPtr<CefResourceReadCallback> /*callback*/) {
  // Streams response_; it is empty after a set, because DoSet never writes it.
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
