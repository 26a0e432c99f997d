// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes away.

#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

namespace lwv_test {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The folder, without a trailing '/'.
  const std::string& path() const { return path_; }

  // path() + "/" + relative.
  std::string Join(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes `content` to `path` (replacing it); false on failure.
bool WriteTextFile(const std::string& path, const std::string& content);

// The whole content of `path`, or "" when it cannot be read.
std::string ReadTextFile(const std::string& path);

// The names in the folder `path` but "." and ".."; none when it cannot be
// read.
std::vector<std::string> ListFolder(const std::string& path);

// Sets an environment variable for the lifetime of the object (or unsets it
// when value is null) and restores the previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_;
  std::string old_value_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
