// libimagequant runs some of its loops on OpenMP threads, as many as
// OMP_NUM_THREADS says, and sizes some of its buffers by that count. The
// OpenMP runtime reads the variable once, as it loads, so a test that must
// hold for several counts runs itself again in a child process per count:
//
//   TEST(Suite, Name) {
//     if (lwv_test::RanForEachLibraryThreadCount()) return;
//     ... the test's own body, run once per count ...
//   }
//
// Also the frame sizes such tests go through.

#ifndef TESTS_SHELL_AUDIO_VIDEO_LIBRARY_THREADS_H_
#define TESTS_SHELL_AUDIO_VIDEO_LIBRARY_THREADS_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_test {

// One, two, an odd count and more than a small machine's cores.
constexpr int kLibraryThreadCounts[] = {1, 2, 3, 8};

// Tells the child which count it was started with.
constexpr char kLibraryThreadsVariable[] = "LWV_TEST_LIBRARY_THREADS";

// The count this process was started with for its test; 0 in the parent.
inline int LibraryThreadsOfThisRun() {
  const char* value = getenv(kLibraryThreadsVariable);
  return value ? atoi(value) : 0;
}

inline bool InLibraryThreadsChild() { return LibraryThreadsOfThisRun() > 0; }

// The OpenMP thread count that the library's calls on a new thread (a
// quantizer's) get, from the runtime the library loaded; -1 when the
// library runs without OpenMP, where the count cannot matter.
inline int OmpThreadsOfANewThread() {
  using GetMaxThreads = int (*)();
  const GetMaxThreads get_max_threads =
      reinterpret_cast<GetMaxThreads>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  if (!get_max_threads) return -1;
  int threads = 0;
  std::thread([&] { threads = get_max_threads(); }).join();
  return threads;
}

// Runs the current test again in a child of this program with
// OMP_NUM_THREADS = `threads`; true when it passed. Its output goes into
// *output.
inline bool RunCurrentTestWithLibraryThreads(int threads, std::string* output) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string count = std::to_string(threads);
  ScopedEnv omp("OMP_NUM_THREADS", count.c_str());
  ScopedEnv child(kLibraryThreadsVariable, count.c_str());
  return RunProgram({self, filter}, "", output) == 0;
}

// In the parent: runs the current test in a child per count of
// kLibraryThreadCounts, expects each to pass, and gives true (the test
// ends there). In a child: checks that its count is the one the library's
// threads get, and gives false (the test goes on).
inline bool RanForEachLibraryThreadCount() {
  if (!InLibraryThreadsChild()) {
    for (int threads : kLibraryThreadCounts) {
      std::string output;
      EXPECT_TRUE(RunCurrentTestWithLibraryThreads(threads, &output))
          << "with OMP_NUM_THREADS=" << threads << ":\n" << output;
    }
    return true;
  }
  const int threads = OmpThreadsOfANewThread();
  if (threads < 0) {
    // Said in the child's output, which the parent shows on failure only.
    printf("libimagequant runs without OpenMP here: every count is the same\n");
  } else {
    EXPECT_EQ(threads, LibraryThreadsOfThisRun()) << "OMP_NUM_THREADS did not take effect";
  }
  return false;
}

// Frame sizes from one pixel to 1920x1080: single rows and columns, odd
// sizes, the widest frame a GIF holds, and frames whose last remap band is
// a single row (bands of 130 and 2 rows: kRemapBandPixels / width, even).
struct FrameSize {
  int width;
  int height;
};
constexpr FrameSize kFrameSizes[] = {
    {1, 1},     {1, 2},      {2, 1},     {3, 3},     {8, 4},      {17, 9},
    {255, 3},   {1, 1001},   {1001, 1},  {333, 201}, {641, 479},  {1279, 719},
    {1000, 261}, {65535, 5}, {1280, 720}, {1920, 1080},
};

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUDIO_VIDEO_LIBRARY_THREADS_H_
