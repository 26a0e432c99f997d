#include "shell/core/host_names.h"

#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace core {

std::string GetStaticContentBaseUrl(PlatformUtilsBase* platform) {
  const std::string default_url = std::string("https://") + kStaticContentDomain;
  const char* value = platform ? platform->GetEnvironmentVariable(kStaticContentUrlVariable)
                               : nullptr;
  if (!value) return default_url;
  const std::string scheme = GetUrlScheme(value);
  if ((scheme != "http" && scheme != "https") || GetUrlHost(value).empty()) {
    LOG(ERROR) << "Ignoring " << kStaticContentUrlVariable
               << ", which is not an http or https address: " << value;
    return default_url;
  }
  std::string url = value;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace core
}  // namespace lwv_shell
