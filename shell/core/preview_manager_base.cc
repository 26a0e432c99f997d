/*
 * Implements OpenUrl's fallback order and the address check that platform classes apply before
 * starting a program.
 */
#include "shell/core/preview_manager_base.h"

namespace lwv_shell {

OpenUrlResult PreviewManagerBase::OpenUrl(const char* url, const char* preferred_browser) {
  if (OpenUrlInDefaultBrowser(url) == OPEN_URL_OPENED) return OPEN_URL_OPENED;
  if (preferred_browser && table_.count(preferred_browser) > 0) {
    return OpenUrlInBrowser(url, preferred_browser);
  }
  // Ids are kept in byte order, so begin() is the smallest id.
  if (table_.empty()) return OPEN_URL_BROWSER_NOT_FOUND;
  return OpenUrlInBrowser(url, table_.begin()->first.c_str());
}

bool PreviewManagerBase::IsLaunchableAddress(const char* url) {
  return url && url[0] != '\0' && url[0] != '-';
}

}  // namespace lwv_shell
