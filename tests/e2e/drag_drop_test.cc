// Drags from another application onto the shell's window, as the desktop's
// drag and drop brings them, with and without a window manager: the page
// hears a drag leave as a browser's page does; a slow source's late data
// never becomes the next drag's.

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/x11_xdnd_source.h"

namespace lwv_e2e {
namespace {

using lwv_test::X11XdndSource;

// The page's colour where no drag is over it (tests/e2e/pages/drag_drop.html).
constexpr uint32_t kDragPageColor = 0x2f6fde;
// One drag, from the first position to the source's last answer.
constexpr int kDragLimitMs = 30000;

class DragDropTest : public EndToEndTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam()) StartWindowManager();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(source_.connected());
    StartStandIn(std::string(kTestPagesUrl) + "drag_drop.html");
    ASSERT_NO_FATAL_FAILURE(StartShell({}));
    uint32_t color = 0;
    ASSERT_TRUE(WaitUntil([&] {
      return LogHas("Drag test: ready") && x_.ReadPixel(window_, 10, 10, &color) &&
             color == kDragPageColor;
    }, 60000)) << "the page does not show";
    const XSession::Rect area = x_.RootGeometry(window_);
    path_ = {{area.x + 40, area.y + 40}, {area.x + area.width / 2, area.y + area.height / 2}};
  }

  void TearDown() override {
    if (shell_ && shell_->WaitForExit(0) == ChildProcess::kRunning && !HasFailure()) {
      EXPECT_EQ(0, CloseWindowAndWait());
      ExpectNoProcessLeft();
    }
    EndToEndTest::TearDown();
  }

  X11XdndSource::Result Drag(const X11XdndSource::Offer& offer,
                             const X11XdndSource::Behaviour& behaviour) {
    return source_.Drag(offer, path_, kDragLimitMs, behaviour);
  }
  X11XdndSource::Result Drag(const X11XdndSource::Offer& offer) {
    return Drag(offer, X11XdndSource::Behaviour());
  }

  // Waits until the log has `count` lines with `text`.
  ::testing::AssertionResult LogReaches(const std::string& text, size_t count = 1) {
    if (WaitUntil([&] { return LogLines(text).size() >= count; }, 20000)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << LogLines(text).size() << " line(s) with \"" << text
                                         << "\", awaited " << count;
  }

  // A file of the test's own with `name`, and its address.
  std::string FileUri(const std::string& name) {
    const std::string path = Path("tmp/" + name);
    EXPECT_TRUE(WriteWholeFile(path, name));
    return X11XdndSource::FileUri(path);
  }

  X11XdndSource source_;
  std::vector<std::pair<int, int>> path_;  // root points over the window
};

TEST_P(DragDropTest, ADragThatLeavesTheWindowLeavesThePageAndTheNextStartsAfresh) {
  const X11XdndSource::Offer offer = {{"text/uri-list", FileUri("left.txt") + "\r\n"}};
  X11XdndSource::Behaviour leave;
  leave.drop = false;
  EXPECT_TRUE(Drag(offer, leave).accepted);
  EXPECT_TRUE(LogReaches("Drag test: dragenter lit=false"));
  EXPECT_TRUE(LogReaches("Drag test: dragleave")) << "the page never heard the drag leave";
  uint32_t color = 0;
  EXPECT_TRUE(WaitUntil([&] {
    return x_.ReadPixel(window_, 10, 10, &color) && color == kDragPageColor;
  }, 20000)) << "the drop zone stays lit: " << std::hex << color;

  // The next drag enters a page that is done with the last one.
  const X11XdndSource::Result dropped = Drag(offer);
  EXPECT_TRUE(dropped.finished && dropped.drop_accepted);
  EXPECT_TRUE(LogReaches("Drag test: drop files=1 names=left.txt"));
  EXPECT_EQ(2u, LogLines("Drag test: dragenter lit=false").size());
  EXPECT_TRUE(LogLines("Drag test: dragenter lit=true").empty());
}

TEST_P(DragDropTest, ASlowSourcesLateDataNeverBecomesTheNextDrags) {
  X11XdndSource::Behaviour slow;
  slow.answer_late = true;
  const X11XdndSource::Result unanswered =
      Drag({{"text/uri-list", FileUri("stale.txt") + "\r\n"}}, slow);
  EXPECT_FALSE(unanswered.accepted);

  // This drag's request is answered after the one before: the late data
  // comes first and must not be taken for this drag's.
  const X11XdndSource::Result dropped = Drag({{"text/uri-list", FileUri("fresh.txt") + "\r\n"}});
  EXPECT_TRUE(dropped.accepted && dropped.finished && dropped.drop_accepted);
  EXPECT_TRUE(LogReaches("Drag test: drop files=1 names=fresh.txt"));
  EXPECT_TRUE(LogReaches("Drag test: shellDragEnter"));
  EXPECT_TRUE(LogLines("stale.txt").empty()) << LogLines("stale.txt").front();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DragDropTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WindowManager" : "NoWindowManager";
                         });

}  // namespace
}  // namespace lwv_e2e
