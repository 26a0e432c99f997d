// Opens the process log at INFO in a temporary folder for the lifetime of
// the object, so a test can check which lines the code under test wrote.

#ifndef TESTS_SUPPORT_LOG_CAPTURE_H_
#define TESTS_SUPPORT_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lwv_test {

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();  // closes the log
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // Every line written so far, without line ends.
  std::vector<std::string> Lines() const;

  // True when some line contains `text`.
  bool Contains(const std::string& text) const;

  const std::string& path() const { return path_; }

 private:
  ScopedTempDir dir_;
  std::string path_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_LOG_CAPTURE_H_
