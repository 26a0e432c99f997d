// The runtime's record of the cross-origin whitelist, which engines and
// tests read back.

#ifndef CEF_RUNTIME_CROSS_ORIGIN_WHITELIST_H_
#define CEF_RUNTIME_CROSS_ORIGIN_WHITELIST_H_

#include <string>
#include <vector>

namespace cef_runtime {

struct CrossOriginWhitelistEntry {
  std::string source_origin;  // as the application gave it
  std::string target_protocol;
  std::string target_domain;
  bool allow_target_subdomains = false;
};

// The entries in order of addition. Safe from any thread.
std::vector<CrossOriginWhitelistEntry> GetCrossOriginWhitelist();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CROSS_ORIGIN_WHITELIST_H_
