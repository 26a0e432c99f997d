#include "shell/cef_objects/preview_handler.h"

#include <utility>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The methods of /api/browser, in any letter case.
const ApiMethodName kMethods[] = {
    {"list", PreviewHandler::kList},
    {"open", PreviewHandler::kOpen},
};

constexpr char kFileScheme[] = "file:///";

// Only these reach a browser program: anything else (javascript:, a custom
// scheme handled by some other program) could make the desktop run what the
// page chose.
bool IsOpenableAddress(const std::string& url) {
  return core::StartsWith(url.c_str(), "http://", true) ||
         core::StartsWith(url.c_str(), "https://", true) ||
         core::StartsWith(url.c_str(), kFileScheme, true);
}

// Only an opened URL is 204 and only a missing browser is 404; every other result is 500.
int StatusOf(OpenUrlResult result) {
  switch (result) {
    case OPEN_URL_OPENED:
      return 204;
    case OPEN_URL_BROWSER_NOT_FOUND:
      return 404;
    default:
      return 500;
  }
}

}  // namespace

PreviewHandler::PreviewHandler(std::shared_ptr<PreviewManagerBase> preview_manager,
                               CefRefPtr<file_io::FileIOManagerBase> file_services,
                               std::shared_ptr<http_server::ServerManager> server_manager)
    : preview_manager_(std::move(preview_manager)),
      file_services_(file_services),
      server_manager_(std::move(server_manager)) {}

bool PreviewHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                   CefRefPtr<CefCallback> callback) {
  handle_request = true;
  // A null request or an empty URL leaves method_ at kNone, and so the request is answered 400.
  if (request && !request->GetURL().empty()) {
    const core::QueryParameterMap params = ParseRequestQuery(request);
    method_ = FindApiMethod(QueryValue(params, "method"), kMethods, true, kNone);
    if (method_ == kOpen) {
      url_ = core::UrlDecode(QueryValue(params, "url"));
      browser_ = core::UrlDecode(QueryValue(params, "browser"));
      // Only "true", in any letter case, turns this on; a missing value or any other text is
      // false.
      use_default_app_ = core::ToLowerAscii(QueryValue(params, "usedefaultapp").c_str()) == "true";
    }
  }
  if (method_ == kNone) {
    status_ = 400;
    return true;
  }
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

void PreviewHandler::DoWork() {
  // Any method other than kOpen is kList here, since kNone never starts a worker.
  status_ = method_ == kOpen ? OpenUrl() : ListBrowsers();
  callback_->Continue();
}

int PreviewHandler::ListBrowsers() {
  if (!preview_manager_) return 500;
  const std::string browsers = preview_manager_->GetAvailableBrowsers();
  // The manager's text goes between the brackets unchanged, so it must already be the
  // comma-separated body of a JSON list.
  return response_.SetFormatted("{\"%s\":[%s]}", "browsers", browsers.c_str()) ? 204 : 500;
}

int PreviewHandler::OpenUrl() {
  if (!preview_manager_ || !file_services_) return 500;
  std::string address = url_;
  if (!url_.empty() && core::StartsWith(url_.c_str(), kFileScheme, true)) {
    // The path is what follows "file://", from its '/'.
    const std::string path = url_.substr(sizeof(kFileScheme) - 2);
    // A missing file answers 404 before any preview server is asked for.
    if (!file_services_->FileExists(path.c_str())) return 404;
    std::string server_address;
    if (!server_manager_ || !server_manager_->GetServerForFile(path.c_str(), &server_address) ||
        server_address.empty()) {
      LOG(ERROR) << "Failed to obtain preview server for file; " << path;
      return 500;
    }
    address = server_address;
    // Only a server address is escaped; an http or https address from the page is checked as sent.
    core::EscapeUrlCharacters(&address);
  }
  // Checked after the rewrite, so a file address is judged by its server's address, not by the
  // file: form.
  if (!core::IsValidUrl(address.c_str()) || !IsOpenableAddress(address)) return 400;
  if (use_default_app_) return StatusOf(preview_manager_->OpenUrl(address.c_str(), browser_.c_str()));
  // Without the default app a browser must be named, or the request is answered 400.
  if (browser_.empty()) return 400;
  return StatusOf(preview_manager_->OpenUrlInBrowser(address.c_str(), browser_.c_str()));
}

void PreviewHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                        int64_t& response_length, CefString& /*redirect_url*/) {
  // Only a successful list has a body; open answers never do.
  response_length = status_ == 204 && method_ == kList ? response_.GetSize() : 0;
  SetStandardResponse(response, status_, "text/plain", response_length);
}

bool PreviewHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                          CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
