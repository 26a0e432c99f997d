// Request routing of the main browser: which requests the shell answers
// itself, and with which handler.
//
// Main frame: the local API paths of the shell's request host (the path
// table below) and certain files of the static-content service (the
// static-content proxy). Sub-frames: the files of the folder the web
// application registered for the frame, to the documents of the
// registration's origin. Everything else gets no handler and goes to the
// network.
//
// The request host answers only the application: a request there whose
// initiator is not the origin of the trusted document in the main frame
// (trusted_document.h) is refused, whoever sent it; the layer never lets a
// redirect reach an address the shell answers.

#include <string>

#include "include/cef_parser.h"
#include "shell/audio_video/av_handler.h"
#include "shell/automation/automation_manager.h"
#include "shell/cef_objects/dev_mode_resource_handler.h"
#include "shell/cef_objects/dev_mode_url_api_impl.h"
#include "shell/cef_objects/dialog_resource_handler.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/cef_objects/disk_monitoring_resource_handler.h"
#include "shell/cef_objects/eyedropper_resource_handler.h"
#include "shell/cef_objects/fernhub_handler.h"
#include "shell/cef_objects/file_read_resource_handler.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/cef_objects/image_compression_resource_handler.h"
#include "shell/cef_objects/oauth_resource_handler.h"
#include "shell/cef_objects/preference_handler.h"
#include "shell/cef_objects/preview_handler.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/trusted_document.h"
#include "shell/core/logging.h"
#include "shell/core/host_names.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// Makes the handler of one local API request from the request's query
// parameters (not decoded); null leaves the request unanswered.
typedef CefRefPtr<CefResourceHandler> (*ApiHandlerFactory)(SkarnCefClient* client,
                                                           const core::QueryParameterMap& query);

// "/api/file": reads stream through the file read handler; every other
// method belongs to the general file handler.
CefRefPtr<CefResourceHandler> CreateFileHandler(SkarnCefClient* client,
                                                const core::QueryParameterMap& query) {
  auto method = query.find("method");
  if (method != query.end() && core::ToLowerAscii(method->second.c_str()) == "read") {
    auto file = query.find("file");
    const std::string path = file != query.end() ? core::UrlDecode(file->second) : "";
    return new FileReadResourceHandler(client->GetFileIOManager(), path.c_str());
  }
  return new FileResourceHandler(client->GetFileIOManager(), client->GetAppMode());
}

CefRefPtr<CefResourceHandler> CreateDirectoryHandler(SkarnCefClient* client,
                                                     const core::QueryParameterMap&) {
  return new DirectoryResourceHandler(client->GetFileIOManager());
}

// The next dialog's presets go with this request and are cleared.
CefRefPtr<CefResourceHandler> CreateDialogHandler(SkarnCefClient* client,
                                                  const core::QueryParameterMap&) {
  CefRefPtr<DialogResourceHandler> handler =
      new DialogResourceHandler(client->GetFileIOManager(), client->GetFileDialogManager());
  std::string preset_path;
  bool cancel = false;
  client->TakeDialogPresets(&preset_path, &cancel);
  if (!preset_path.empty()) handler->SetPresetResultPath(preset_path.c_str());
  if (cancel) handler->SetCancelled();
  return handler;
}

CefRefPtr<CefResourceHandler> CreateImageCompressionHandler(SkarnCefClient* client,
                                                            const core::QueryParameterMap&) {
  return new ImageCompressionResourceHandler(client->GetImageCompressionManager(),
                                             client->GetFileIOManager());
}

CefRefPtr<CefResourceHandler> CreatePreferenceHandler(SkarnCefClient* client,
                                                      const core::QueryParameterMap&) {
  return new PreferenceHandler(client->GetFileIOManager(), client->GetSharedPreferenceManager());
}

CefRefPtr<CefResourceHandler> CreateEyedropperHandler(SkarnCefClient*,
                                                      const core::QueryParameterMap&) {
  return new EyedropperResourceHandler(core::GetMainWindowHolder()->native_handle());
}

CefRefPtr<CefResourceHandler> CreateFileMonitoringHandler(SkarnCefClient* client,
                                                          const core::QueryParameterMap&) {
  return new DiskMonitoringResourceHandler(client->GetDiskMonitor(), false);
}

CefRefPtr<CefResourceHandler> CreateDirectoryMonitoringHandler(SkarnCefClient* client,
                                                               const core::QueryParameterMap&) {
  return new DiskMonitoringResourceHandler(client->GetDiskMonitor(), true);
}

// The local API on the shell's request host, by exact path (case matters).
// Each handler joins with one entry; the handlers' arguments come from the
// client's accessors (GetFileIOManager, GetSharedPreferenceManager,
// GetFileDialogManager with TakeDialogPresets, GetImageCompressionManager,
// GetSharedPreviewManager, GetPreviewServerManager, GetPlatformUtils,
// GetAutomationManager, GetAppMode ...).
struct ApiRoute {
  const char* path;
  ApiHandlerFactory create;
};

CefRefPtr<CefResourceHandler> CreateOAuthHandler(SkarnCefClient* client,
                                                 const core::QueryParameterMap&) {
  return new OAuthResourceHandler(client->GetOAuthManager());
}

CefRefPtr<CefResourceHandler> CreatePreviewHandler(SkarnCefClient* client,
                                                   const core::QueryParameterMap&) {
  return new PreviewHandler(client->GetSharedPreviewManager(), client->GetFileIOManager(),
                            client->GetPreviewServerManager());
}

// "/api/devmode": the developer tools, in dev mode only.
CefRefPtr<CefResourceHandler> CreateDevModeHandler(SkarnCefClient* client,
                                                   const core::QueryParameterMap&) {
  if (client->GetAppMode() != APP_MODE_DEV) return nullptr;
  CefString devtools_url;
  client->GetDevToolsUrl(devtools_url);
  return new DevModeResourceHandler(
      new DevModeUrlApiImpl(client, client->GetMainBrowser(), client->GetPreferenceManager(),
                            client->GetPreviewManager(), devtools_url.ToString()),
      client->GetFileIOManager(), client->GetPlatformUtils(), client->GetAutomationManager());
}

CefRefPtr<CefResourceHandler> CreateAVHandler(SkarnCefClient* client,
                                              const core::QueryParameterMap&) {
  return new audio_video::AVHandler(client->GetFileIOManager(), client->GetCaptureProcessManager(),
                                    client->GetMediaManager());
}

const ApiRoute kApiRoutes[] = {
    {"/api/file", &CreateFileHandler},
    {"/api/directory", &CreateDirectoryHandler},
    {"/api/dialog", &CreateDialogHandler},
    {"/api/imagecompression", &CreateImageCompressionHandler},
    {"/api/preference", &CreatePreferenceHandler},
    {"/api/filemonitoring", &CreateFileMonitoringHandler},
    {"/api/directorymonitoring", &CreateDirectoryMonitoringHandler},
    {"/api/eyedropper", &CreateEyedropperHandler},
    {"/api/oauth", &CreateOAuthHandler},
    {"/api/browser", &CreatePreviewHandler},
    {"/api/devmode", &CreateDevModeHandler},
    {"/api/avsupport", &CreateAVHandler},
};

// Files of the static-content service that the web application reads
// through the shell.
CefRefPtr<CefResourceHandler> CreateStaticContentProxy(SkarnCefClient* client,
                                                       const std::string& url) {
  return new FernhubResourceHandler(client->GetFileIOManager(), url.c_str());
}

constexpr const char* kStaticContentSuffixes[] = {".json", ".xml", ".html", ".zip"};

bool IsLocalApplicationHost(const std::string& host) {
  for (const char* domain : core::kLocalApplicationHosts) {
    if (core::HostMatchesDomain(host.c_str(), domain)) return true;
  }
  return false;
}

// Whether the static-content proxy answers `url`: a file of the service,
// asked for by a web application that runs from a local application host.
bool IsStaticContentProxyRequest(const std::string& host, const std::string& url,
                                 const std::string& web_app_host) {
  if (!core::HostMatchesDomain(host.c_str(), core::kStaticContentDomain) ||
      !IsLocalApplicationHost(web_app_host)) {
    return false;
  }
  for (const char* suffix : kStaticContentSuffixes) {
    if (core::EndsWith(url.c_str(), suffix, true)) return true;
  }
  return false;
}

// Answers 404 with the file handler's standard headers.
CefRefPtr<CefResourceHandler> NotFound(CefRefPtr<file_io::FileIOManagerBase> file_services) {
  return new FileReadResourceHandler(file_services, "");
}

}  // namespace

CefRefPtr<CefResourceRequestHandler> SkarnCefClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool is_navigation, bool /*is_download*/, const CefString& request_initiator,
    bool& /*disable_default_handling*/) {
  if (!CurrentlyOn(TID_IO)) return nullptr;
  if (!request || !IsMainBrowser(browser)) return this;
  const std::string initiator = request_initiator.ToString();
  if (core::GetUrlHost(request->GetURL().ToString().c_str()) == core::kShellRequestHost &&
      !IsFromTrustedDocument(browser, initiator)) {
    LOG(ERROR) << "Refused a request to the shell from " << initiator << ": "
               << request->GetURL().ToString();
    return RefusedRequest(file_services_);
  }
  // A registration stays with its frame wherever the frame goes next (a
  // link in the previewed files, a data: page): the folder is read only by
  // the documents of its base address's origin. The frame's own navigations
  // stay routed, so that it can load the folder's pages again.
  FrameRequestEntry entry;
  if (!is_navigation && frame && !frame->IsMain() &&
      frame_registry_.FindByFrameId(frame->GetIdentifier(), &entry)) {
    const std::string served_origin = DocumentOriginOf(entry.base_url);
    if (served_origin.empty() || initiator != served_origin) return nullptr;
  }
  return this;
}

CefRefPtr<CefResourceHandler> SkarnCefClient::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request) {
  if (!CurrentlyOn(TID_IO) || !frame || !request || !IsMainBrowser(browser)) return nullptr;
  const std::string url = request->GetURL().ToString();
  return frame->IsMain() ? RouteMainFrameRequest(url) : RouteSubFrameRequest(frame, url);
}

CefRefPtr<CefResourceHandler> SkarnCefClient::RouteMainFrameRequest(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return nullptr;
  const std::string host = CefString(&parts.host).ToString();
  if (IsStaticContentProxyRequest(host, url, GetWebAppHost())) {
    return CreateStaticContentProxy(this, url);
  }
  if (host != core::kShellRequestHost) return nullptr;
  const std::string path = CefString(&parts.path).ToString();
  for (const ApiRoute& route : kApiRoutes) {
    if (path != route.path) continue;
    core::QueryParameterMap query;
    core::ParseQueryString(CefString(&parts.query).ToString().c_str(), &query);
    return route.create(this, query);
  }
  return nullptr;
}

CefRefPtr<CefResourceHandler> SkarnCefClient::RouteSubFrameRequest(CefRefPtr<CefFrame> frame,
                                                                   const std::string& url) {
  // Schemas sub-frames always fetch from the network.
  if (core::IsStaticContentPathAddress(url, core::kStandardSchemasPath)) return nullptr;
  FrameRequestEntry entry;
  if (!frame_registry_.FindByFrameId(frame->GetIdentifier(), &entry) || !entry.active) {
    return nullptr;
  }
  // Addresses on the frame's own host are the folder's business: one that
  // tries to leave it is answered here, never passed on.
  const bool same_host = core::IsSameHost(url.c_str(), entry.base_url.c_str());
  if (same_host && core::PlatformUtilsBase::HasEncodedTraversal(url.c_str())) {
    return NotFound(file_services_);
  }
  std::string path;
  if (!core::PlatformUtilsBase::MapUrlToLocalPath(platform_.get(), url.c_str(),
                                                  entry.base_url.c_str(),
                                                  entry.local_folder.c_str(), &path)) {
    return nullptr;
  }
  // The climb beside the folder ends at the folder's parent: a deep base
  // address must not reach the rest of the disk, nor may a link inside the
  // folder. Both sides are canonical, links resolved.
  std::string folder = entry.local_folder;
  if (!platform_ || !platform_->CanonicalizePath(&folder) ||
      !file_io::IsSameOrInside(path, file_io::DirName(folder))) {
    return NotFound(file_services_);
  }
  return new FileReadResourceHandler(file_services_, path.c_str());
}

}  // namespace cef_objects
}  // namespace lwv_shell
