/*
 * Builds the static-content service's base address from an environment override or the fixed
 * domain, and tests whether an address lies under a path on that domain.
 */
#include "shell/core/host_names.h"

#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace core {

std::string GetStaticContentBaseUrl(PlatformUtilsBase* platform) {
  const std::string default_url = std::string("https://") + kStaticContentDomain;
  const char* value = platform ? platform->GetEnvironmentVariable(kStaticContentUrlVariable)
                               : nullptr;
  if (!value) return default_url;
  const std::string scheme = GetUrlScheme(value);
  // A scheme other than http or https, or an empty host, falls back to the default address.
  if ((scheme != "http" && scheme != "https") || GetUrlHost(value).empty()) {
    LOG(ERROR) << "Ignoring " << kStaticContentUrlVariable
               << ", which is not an http or https address: " << value;
    return default_url;
  }
  std::string url = value;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool IsStaticContentPathAddress(const std::string& url, const char* path) {
  for (const char* scheme : {"http://", "https://"}) {
    // A null path tests only the origin, so any address on the domain matches.
    const std::string prefix = std::string(scheme) + kStaticContentDomain + (path ? path : "");
    if (StartsWith(url.c_str(), prefix.c_str(), true)) return true;
  }
  return false;
}

}  // namespace core
}  // namespace lwv_shell
