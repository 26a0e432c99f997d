// Every host name, domain and fixed address of the maker's services and of
// the shell's own internal hosts, named by role. Routing, the navigation
// policy, the cross-origin whitelist, the shell configuration download, the
// capture browsers and the HTTP servers read them from here, so each value
// is written once.
//
// Domains match their subdomains where a caller tests with
// HostMatchesDomain; the shell's own hosts are compared exactly.

#ifndef SHELL_CORE_HOST_NAMES_H_
#define SHELL_CORE_HOST_NAMES_H_

#include <string>

namespace lwv_shell {
namespace core {

class PlatformUtilsBase;

// ---- Hosts answered inside the shell ----

// The web application reaches the local API at https://<host>/api/...; the
// browser never sends these requests to the network.
constexpr char kShellRequestHost[] = "shell.lumenweave.example";

// Capture browsers load the capture page and its files from
// https://<host>/..., served from the page's folder.
constexpr char kCapturePageHost[] = "capture-page.lumenweave.example";

// The capture page sends its protocol requests to this host.
constexpr char kCaptureRequestHost[] = "capture-request.lumenweave.example";

// ---- The maker's services ----

// The static-content service: the shell configuration and the files the
// web application may read across origins.
constexpr char kStaticContentDomain[] = "fernhub.lumenweave.example";

// The product's sign-in site.
constexpr char kSignInHost[] = "signin.lumenweave.example";

// The maker's internal domain (staging copies of the web application).
constexpr char kInternalDomain[] = "internal.lumenweave.example";

constexpr char kMainDomain[] = "lumenweave.example";
constexpr char kApiDomain[] = "api.lumenweave.example";
constexpr char kVideoSiteDomain[] = "video.lumenweave.example";

// Where the main browser may navigate in normal mode, in the order they
// are tested.
constexpr const char* const kAllowedDomains[] = {
    kSignInHost, kInternalDomain, kMainDomain, kApiDomain, kStaticContentDomain,
    kVideoSiteDomain,
};

// The hosts the web application runs from when it may read the
// static-content service across origins.
constexpr const char* const kLocalApplicationHosts[] = {"localhost", kSignInHost,
                                                        kInternalDomain};

// ---- Paths on the static-content service ----

// Schemas the web application validates documents with; sub-frames fetch
// them from the network even while their requests are served locally.
constexpr char kStandardSchemasPath[] = "/lwv/standard_schemas/";

// The feedback page, whose storage errors dev mode keeps off the log.
constexpr char kFeedbackPagePath[] = "/feedback";

// ---- Sign-in ----

// The loopback path the sign-in site redirects to; the number is the one
// the web application puts into the redirect address it hands the site.
constexpr char kSignInRedirectPath[] = "/oauthRedirect_4817293";

// Where the loopback server sends the user's browser after the redirect.
constexpr char kSignInSuccessPage[] = "https://signin.lumenweave.example/oauth/success.html";

// ---- Static-content service address ----

// Replaces the service's address for tests and local use, e.g.
// LWV_STATIC_CONTENT_URL=http://127.0.0.1:8080
constexpr char kStaticContentUrlVariable[] = "LWV_STATIC_CONTENT_URL";

// The service's base address without a trailing '/': the value of
// kStaticContentUrlVariable when it is set (through the platform's secure
// read, so privileged processes ignore it) to an http or https address with
// a host, else "https://" + kStaticContentDomain. An unusable value is
// logged and ignored. A null platform gives the default.
std::string GetStaticContentBaseUrl(PlatformUtilsBase* platform);

// True when `url` starts, ignoring case, with the static-content domain's
// origin over http or https followed by `path` (kStandardSchemasPath,
// kFeedbackPagePath).
bool IsStaticContentPathAddress(const std::string& url, const char* path);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_HOST_NAMES_H_
