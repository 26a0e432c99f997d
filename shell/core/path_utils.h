// Lexical path helpers: they work on the text alone and never touch the
// file system.

#ifndef SHELL_CORE_PATH_UTILS_H_
#define SHELL_CORE_PATH_UTILS_H_

#include <cstddef>
#include <string>

namespace lwv_shell {
namespace core {

// Copies `length` bytes of `path` into *out and normalises them:
//  - runs of '/' count as one separator; an absolute path keeps one
//    leading '/';
//  - "." components are dropped; ".." removes the component before it and
//    is dropped at the root of an absolute path; in a relative path a ".."
//    with nothing left to remove is kept ("../a/../../b" gives "../../b");
//  - no trailing '/' unless the result is "/" itself; an empty result
//    becomes ".".
// A null path counts as empty; a null out does nothing.
void NormalizePath(std::string* out, const char* path, size_t length);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_PATH_UTILS_H_
