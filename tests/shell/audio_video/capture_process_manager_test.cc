// The capture process manager: ids, removal, and the stop at shut-down that
// lets the message loop end only once every capture browser has closed.

#include "shell/audio_video/capture_process_manager.h"

#include <gtest/gtest.h>

#include "tests/shell/audio_video/capture_test_fixture.h"

namespace lwv_test {
namespace {

class CaptureProcessManagerTest : public CaptureTest {
 protected:
  int OpenPages() {
    int open = 0;
    for (cef_runtime::BrowserId id : Engine()->Pages()) {
      cef_runtime::InProcessEngine::PageInfo info;
      if (Engine()->Snapshot(id, &info) && !info.closed) open++;
    }
    return open;
  }
};

TEST_F(CaptureProcessManagerTest, IdsCountUpAndRemovedProcessesAreGone) {
  EXPECT_EQ(200000, manager_->CreateCaptureProcess());
  EXPECT_EQ(200001, manager_->CreateCaptureProcess());
  EXPECT_NE(nullptr, manager_->GetCaptureProcess(200001));
  EXPECT_EQ(nullptr, manager_->GetCaptureProcess(200002));
  EXPECT_TRUE(manager_->RemoveCaptureProcess(200000, nullptr));
  EXPECT_FALSE(manager_->RemoveCaptureProcess(200000, nullptr));
  EXPECT_EQ(nullptr, manager_->GetCaptureProcess(200000));
  EXPECT_EQ(200002, manager_->CreateCaptureProcess());
}

TEST_F(CaptureProcessManagerTest, StopAllReportsOnceEveryCaptureBrowserHasClosed) {
  ASSERT_NE(-1, CreateCapture(2, 32, 32));
  ASSERT_NE(-1, CreateCapture(1, 32, 32));
  const int removed = CreateCapture(2, 32, 32);
  ASSERT_NE(-1, removed);
  ASSERT_EQ(5, OpenPages());
  // A removed process's browsers close in the background; the stop waits
  // for them too.
  ASSERT_TRUE(manager_->RemoveCaptureProcess(removed, nullptr));

  bool done = false;
  int open_when_done = -1;
  manager_->StopAll(10000, [&] {
    done = true;
    open_when_done = OpenPages();
  });
  ASSERT_TRUE(runtime_.RunUntil([&] { return done; }));
  EXPECT_EQ(0, open_when_done);
  EXPECT_FALSE(log_.Contains("did not close in time"));

  // Nothing left to wait for: at once.
  bool again = false;
  manager_->StopAll(10000, [&] { again = true; });
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace lwv_test
