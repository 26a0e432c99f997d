// The layer started with the Chromium engine for one test, and what the
// Chromium tests share besides the page waits: the page's own actions run
// as scripts, and the processes Chromium runs below this one.

#ifndef TESTS_CEF_CHROMIUM_CHROMIUM_FIXTURE_H_
#define TESTS_CEF_CHROMIUM_CHROMIUM_FIXTURE_H_

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "runtime/chromium/chromium_engine.h"
#include "tests/cef/chromium/page_test_base.h"
#include "tests/support/temp_dir.h"

namespace lwv_chromium_test {

using lwv_page_test::Html;

// The processes below this one (children and their children) whose
// command line has `flag`; every one of them for an empty `flag`.
inline std::vector<pid_t> DescendantsWith(const std::string& flag) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> lines;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0) continue;
    // Read as whole files: a process may end while it is read, and a read
    // of its files then fails (a stream's iterator would throw).
    const std::string folder = std::string("/proc/") + entry->d_name;
    const std::string text = lwv_test::ReadTextFile(folder + "/stat");
    // pid (comm) state ppid ...
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[pid] = parent;
    lines[pid] = lwv_test::ReadTextFile(folder + "/cmdline");
  }
  closedir(proc);
  std::vector<pid_t> found;
  for (const auto& entry : parents) {
    bool below = false;
    for (pid_t up = entry.second; up > 1 && !below; up = parents.count(up) ? parents[up] : 0) {
      below = up == getpid();
    }
    if (below && lines[entry.first].find(flag) != std::string::npos) found.push_back(entry.first);
  }
  return found;
}

class ChromiumTest : public ::testing::Test, public lwv_page_test::PageTestBase {
 protected:
  // `app` is the application object the layer is started with.
  void StartLayer(CefRefPtr<CefApp> app = nullptr, const CefSettings& settings = CefSettings()) {
    PageTestBase::StartLayer(&cef_runtime::CreateChromiumEngine, app, settings);
  }

  void SetUp() override {
    if (!cef_runtime::ChromiumAvailable()) GTEST_SKIP() << "Chromium is not installed";
  }

  void TearDown() override { StopLayer(); }

  // Runs `code` in the page's main frame.
  static void Run(CefRefPtr<CefBrowser> browser, const std::string& code) {
    browser->GetMainFrame()->ExecuteJavaScript(code, "", 0);
  }
};

}  // namespace lwv_chromium_test

#endif  // TESTS_CEF_CHROMIUM_CHROMIUM_FIXTURE_H_
