// Facts of files and folders as tests check and arrange them.

#ifndef TESTS_SUPPORT_FILE_FACTS_H_
#define TESTS_SUPPORT_FILE_FACTS_H_

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <string>

namespace lwv_test {

// Something is at the path (a link counts, even a dangling one).
inline bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A folder is at the path itself (a link to one does not count).
inline bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The status-change time in whole seconds as decimal text, as the shell
// reports "creation" times; "0" when it cannot be read.
inline std::string ChangeTimeText(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return std::to_string(st.st_ctime);
}

// Sets the access and modification times to `seconds`.
inline bool SetModificationTime(const std::string& path, time_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  return utimes(path.c_str(), times) == 0;
}

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_FILE_FACTS_H_
