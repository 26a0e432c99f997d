// A page that starts a download (a link with the download attribute to a
// blob it made): Chromium saves nothing, in the profile's home or
// anywhere, and the refusal is in the layer's log.

#include <dirent.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

TEST_F(ChromiumTest, APagesDownloadIsRefusedAndSavesNothing) {
  lwv_test::ScopedTempDir home;
  // Chromium saves downloads below $HOME; it starts with this process's
  // environment.
  lwv_test::ScopedEnv home_variable("HOME", home.path().c_str());
  CefSettings settings;
  const std::string log = home.Join("layer.log");
  CefString(&settings.log_file) = log;
  settings.log_severity = LOGSEVERITY_WARNING;
  StartLayer(nullptr, settings);

  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "const link = document.createElement('a');"
      "link.href = URL.createObjectURL(new Blob(['probe']));"
      "link.download = 'probe.txt';"
      "document.body.appendChild(link);"
      "link.click();"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  EXPECT_TRUE(WaitUntil([&] {
    return lwv_test::ReadTextFile(log).find("Chromium engine: refused a download of blob:") !=
           std::string::npos;
  })) << lwv_test::ReadTextFile(log);
  EXPECT_EQ(std::vector<std::string>(), FilesIn(home.Join("Downloads")));
  CloseAndWait(client, browser);
}

}  // namespace
