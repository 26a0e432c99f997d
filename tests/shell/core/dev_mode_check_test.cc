/*
 * Checks that IsDevModeEnabled needs two things: the exact stored key with the value true, in any
 * letter case, and a machine accepted by one of the platform probes. When it is enabled, it logs
 * which probe matched. ProbedPlatform fixes the probes' answers, and each row writes its own
 * settings file and builds a new store on it.
 */
#include "shell/core/dev_mode_check.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "shell/core/preference_keys.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preference_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

// The machine probes answer what the test says.
class ProbedPlatform : public core::PlatformUtils {
 public:
  bool IsHalvernMachine() override { return halvern; }
  bool IsInternalCorpMachine() override { return internal; }
  bool halvern = false;
  bool internal = false;
};

TEST(DevModeCheckTest, TheKeyOpensTheGateOnTheMakersMachines) {
  // lower_key is the key folded to lower case. The assertion makes sure it differs, so its row
  // shows the key's name is matched case-sensitively, while the "TRUE" row shows the value is not.
  const std::string key = preferences::kEnableDevModeKey;
  std::string lower_key = key;
  for (char& ch : lower_key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(key, lower_key) << "the access code has letters";

  struct Case {
    std::string settings;
    bool halvern;
    bool internal;
    bool enabled;
    const char* logged;  // "" for no line
  };
  const Case cases[] = {
      {"", false, true, false, ""},
      {key + "=false\n", true, true, false, ""},
      {key + "=yes\n", true, true, false, ""},
      {lower_key + "=true\n", true, true, false, ""},
      {key + "=true\n", false, true, true, "Shell running on internal corp machine"},
      {key + "=TRUE\n", true, false, true, "Shell running on Halvern"},
      {key + "=true\n", false, false, false, ""},
  };
  lwv_test::ScopedTempDir dir;
  CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + (c.halvern ? " halvern" : "") + (c.internal ? " internal" : ""));
    ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("settings.conf"), "[Settings]\n" + c.settings));
    preferences::PreferenceManager store(files.get(), dir.path().c_str());
    ProbedPlatform platform;
    platform.halvern = c.halvern;
    platform.internal = c.internal;
    lwv_test::ScopedLogCapture log;
    EXPECT_EQ(c.enabled, IsDevModeEnabled(&store, &platform));
    // A "Shell running on" line must appear exactly when the row expects one.
    EXPECT_EQ(std::string(c.logged).empty(), !log.Contains("Shell running on"));
    if (*c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    // A null store or a null platform gives false whatever the row stores or probes.
    EXPECT_FALSE(IsDevModeEnabled(nullptr, &platform));
    EXPECT_FALSE(IsDevModeEnabled(&store, nullptr));
  }
}

}  // namespace
}  // namespace lwv_shell
