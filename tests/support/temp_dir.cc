/*
 * Creates and removes per-test folders, with small file, folder-listing and environment helpers.
 * ScopedTempDir makes a unique folder with mkdtemp under TMPDIR, or under /tmp when that is unset
 * or empty. On destruction it adds owner rights to every subfolder, then removes the whole tree.
 * ScopedEnv records a variable's previous state when constructed and restores or unsets it when
 * destroyed.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lwv_test {

ScopedTempDir::ScopedTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lwv_test_XXXXXX";
  // When mkdtemp fails, path_ stays empty: the destructor then does nothing, and Join("a") gives
  // "/a".
  if (mkdtemp(pattern.data())) path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::none, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symbolic links to folders are skipped so that permissions() does not change targets outside
    // the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::Join(const std::string& relative) const {
  return path_ + "/" + relative;
}

bool WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // False when the file could not be opened, for example in a missing folder, or when the write
  // failed.
  return static_cast<bool>(out);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that could not be opened yields no characters, so the result is "".
  content << in.rdbuf();
  return content.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  // Existence is kept apart from the value, so a variable that was set to "" is restored as "" and
  // not unset.
  had_value_ = old != nullptr;
  if (old) old_value_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  // Names come in readdir's order, which is not sorted.
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace lwv_test
