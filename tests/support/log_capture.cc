/*
 * Points the process log at browser.log in a fresh temporary folder for the object's lifetime;
 * each call to Lines flushes and rereads the whole file, so later calls return earlier lines too.
 */
#include "tests/support/log_capture.h"

#include <sstream>

#include "shell/core/logging.h"

namespace lwv_test {

ScopedLogCapture::ScopedLogCapture() {
  lwv_shell::core::InitLogging("browser", lwv_shell::core::INFO,
                               lwv_shell::core::GetDefaultMaxLogSize(), dir_.path().c_str());
  path_ = dir_.Join("browser.log");
}

ScopedLogCapture::~ScopedLogCapture() { lwv_shell::core::ShutdownLogging(); }

std::vector<std::string> ScopedLogCapture::Lines() const {
  // Without this flush, lines still buffered would be missing from the file read next.
  lwv_shell::core::FlushLog();
  std::istringstream content(ReadTextFile(path_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(content, line);) lines.push_back(line);
  return lines;
}

bool ScopedLogCapture::Contains(const std::string& text) const {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lwv_test
