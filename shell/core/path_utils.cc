/*
 * Normalises path text by splitting it on '/', keeping the surviving components on a stack and
 * joining them again; nothing is resolved against the file system.
 */
#include "shell/core/path_utils.h"

#include <vector>

namespace lwv_shell {
namespace core {

void NormalizePath(std::string* out, const char* path, size_t length) {
  if (!out) return;
  const std::string text = path ? std::string(path, length) : std::string();
  const bool absolute = !text.empty() && text[0] == '/';

  std::vector<std::string> kept;
  size_t pos = 0;
  // The <= lets the component after the last '/' be read, and a trailing '/' yields an empty
  // component that is skipped. For example, "/../a//./b/.." gives "/a".
  while (pos <= text.size()) {
    size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    std::string component = text.substr(pos, next - pos);
    pos = next + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // A kept ".." is never popped, so "../.." stays as two climbs.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(component);  // nothing left to climb out of
      }
      continue;
    }
    kept.push_back(std::move(component));
  }

  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '/';
    result += kept[i];
  }
  if (result.empty()) result = ".";
  *out = std::move(result);
}

}  // namespace core
}  // namespace lwv_shell
