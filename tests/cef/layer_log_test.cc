// The layer's own log file: the bytes a run may write, the line that says
// the log was cut short, and a file left too large by earlier runs.

#include "runtime/layer_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using cef_runtime::CloseLayerLog;
using cef_runtime::LayerLog;
using cef_runtime::OpenLayerLog;

constexpr char kCutShort[] = "The log is cut short here";
// Every ERROR line is its prefix, "[MMDD/hhmmss.mmm:ERROR] ", the text and
// a line end; these texts make lines of 100 bytes, ten to a limit of 1000.
constexpr size_t kLineBytes = 100;
constexpr int64_t kLimit = 10 * kLineBytes;
const std::string kText(kLineBytes - std::strlen("[0101/000000.000:ERROR] ") - 1, 'x');

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LayerLogTest : public ::testing::Test {
 protected:
  void SetUp() override { cef_runtime::SetLayerLogLimitForTesting(kLimit); }
  void TearDown() override {
    CloseLayerLog();
    cef_runtime::SetLayerLogLimitForTesting(0);
  }

  void Run(int lines) {
    OpenLayerLog(path_, LOGSEVERITY_INFO);
    for (int i = 0; i < lines; ++i) LayerLog(LOGSEVERITY_ERROR, kText);
    CloseLayerLog();
  }

  lwv_test::ScopedTempDir dir_;
  const std::string path_ = dir_.Join("layer.log");
};

// A page can add lines without end (console messages); a run stops at the
// limit, saying so once.
TEST_F(LayerLogTest, ARunWritesUpToItsLimitThenOneLineSayingSo) {
  const struct {
    int lines;
    size_t kept;
    bool cut;
  } cases[] = {
      {10, 10, false},   // exactly the limit
      {11, 10, true},    // the first line past it
      {5000, 10, true},  // a flood
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::remove(path_.c_str());  // each case a first run
    Run(c.lines);
    const std::vector<std::string> lines = Lines(lwv_test::ReadTextFile(path_));
    ASSERT_EQ(lines.size(), c.kept + (c.cut ? 1 : 0));
    for (size_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(lines[i].size(), kLineBytes - 1) << i;
      EXPECT_NE(lines[i].find(":ERROR] " + kText), std::string::npos) << i;
    }
    if (c.cut) {
      EXPECT_NE(lines.back().find(":WARNING] " + std::string(kCutShort)), std::string::npos)
          << lines.back();
      EXPECT_NE(lines.back().find(std::to_string(kLimit) + " bytes"), std::string::npos);
    }
  }
}

// The file is appended to run after run; one that earlier runs took past
// the limit starts over, one within it is kept.
TEST_F(LayerLogTest, AFileAlreadyPastTheLimitStartsOverWhenOpened) {
  Run(5);
  Run(5);
  EXPECT_EQ(Lines(lwv_test::ReadTextFile(path_)).size(), 10u);
  Run(1);  // 1100 bytes now
  EXPECT_EQ(Lines(lwv_test::ReadTextFile(path_)).size(), 11u);
  Run(2);
  EXPECT_EQ(Lines(lwv_test::ReadTextFile(path_)).size(), 2u);
}

}  // namespace
