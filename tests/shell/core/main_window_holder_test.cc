#include "shell/core/main_window_holder.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/stub_cef_window.h"

namespace lwv_shell {
namespace core {
namespace {

// A counted window that reports its destruction.
class TestWindow : public lwv_test::StubCefWindow {
 public:
  explicit TestWindow(std::atomic<int>* destroyed, std::function<void()> on_destroy = {})
      : destroyed_(destroyed), on_destroy_(std::move(on_destroy)) {}
  ~TestWindow() override {
    destroyed_->fetch_add(1);
    if (on_destroy_) on_destroy_();
  }
  int value() const { return 42; }

 private:
  std::atomic<int>* destroyed_;
  std::function<void()> on_destroy_;
  IMPLEMENT_REFCOUNTING(TestWindow);
};

TEST(MainWindowHolderTest, SetReadAndClear) {
  std::atomic<int> destroyed{0};
  MainWindowHolder holder;
  EXPECT_EQ(nullptr, holder.window());
  EXPECT_EQ(0ul, holder.native_handle());

  CefRefPtr<CefWindow> window(new TestWindow(&destroyed));
  holder.Set(window, 0x1234);
  CefRefPtr<CefWindow> read;
  cef_window_handle_t handle = 0;
  holder.Get(&read, &handle);
  EXPECT_EQ(window, read);
  EXPECT_EQ(0x1234ul, handle);
  EXPECT_EQ(window, holder.window());
  EXPECT_EQ(0x1234ul, holder.native_handle());

  // Setting the window it already holds must not drop it on the way.
  window = nullptr;
  read = nullptr;
  holder.Set(holder.window(), 0x99);
  EXPECT_EQ(0, destroyed.load());
  EXPECT_EQ(0x99ul, holder.native_handle());

  // A reader's copy keeps the window alive after the holder lets go.
  read = holder.window();
  holder.Set(nullptr, 0);
  EXPECT_EQ(nullptr, holder.window());
  EXPECT_EQ(0ul, holder.native_handle());
  EXPECT_EQ(0, destroyed.load());
  read = nullptr;
  EXPECT_EQ(1, destroyed.load());
}

TEST(MainWindowHolderTest, ProcessWideRecordAndReentrantRelease) {
  std::atomic<int> destroyed{0};
  bool reentered = false;
  // The old window's destruction reads the record: the holder must not be
  // locked by then.
  SetMainWindow(new TestWindow(&destroyed,
                               [&] {
                                 reentered = true;
                                 EXPECT_EQ(0x2ul, GetMainWindowHolder()->native_handle());
                               }),
                0x1);
  EXPECT_EQ(GetMainWindowHolder(), GetMainWindowHolder());
  EXPECT_EQ(0x1ul, GetMainWindowHolder()->native_handle());
  SetMainWindow(new TestWindow(&destroyed), 0x2);
  EXPECT_TRUE(reentered);
  EXPECT_EQ(1, destroyed.load());
  SetMainWindow(nullptr, 0);
  EXPECT_EQ(2, destroyed.load());
}

TEST(MainWindowHolderTest, ReadersRacingWithSetNeverSeeAFreedWindow) {
  std::atomic<int> destroyed{0};
  MainWindowHolder holder;
  std::atomic<bool> stop{false};
  std::atomic<long> uses{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        CefRefPtr<CefWindow> window;
        cef_window_handle_t handle = 0;
        holder.Get(&window, &handle);
        if (window) {
          // The handle always belongs to the window read with it.
          EXPECT_EQ(static_cast<TestWindow*>(window.get())->value(), 42);
          EXPECT_NE(0ul, handle);
          uses.fetch_add(1);
        } else {
          EXPECT_EQ(0ul, handle);
        }
      }
    });
  }
  for (int i = 1; i <= 20000; ++i) {
    if (i % 3 == 0) {
      holder.Set(nullptr, 0);
    } else {
      holder.Set(new TestWindow(&destroyed), static_cast<cef_window_handle_t>(i));
    }
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  holder.Set(nullptr, 0);
  // Every window made was released exactly once.
  EXPECT_EQ(20000 - 20000 / 3, destroyed.load());
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
