// Other local processes and accounts against the shell: a client holding
// many connections to the engine's loopback stream endpoint while the page
// reads large files through it, and an account that took the temporary
// root's name first.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/held_connections.h"

namespace lwv_e2e {
namespace {

// Larger than one protocol message, so each read is streamed.
constexpr size_t kBigFileSize = 3 * 1024 * 1024;

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The attack as a local process ran it: more connections than the shell
// has descriptors, each with a whole request head announcing a large body
// and then nothing. The page's large reads used to answer 500 for as long
// as the connections were held.
TEST_F(EndToEndTest, LargeReadsWorkWhileALocalClientHoldsConnectionsToTheStreamEndpoint) {
  ASSERT_TRUE(MakeFolders(Documents()));
  ASSERT_TRUE(WriteWholeFile(Documents() + "/big.bin", PatternBytes(kBigFileSize)));
  StartStandIn(std::string(kTestPagesUrl) + "large_reads.html");
  StartShell({});
  ASSERT_TRUE(WaitUntil([&] { return IsReadable(Documents() + "/ready.txt"); }, 60000))
      << "the page did not start";

  const std::vector<int> ports = lwv_test::LoopbackListeningPorts(shell_->pid());
  ASSERT_FALSE(ports.empty()) << "the shell listens on no loopback port";
  const int threads_before = lwv_test::ThreadCount(shell_->pid());
  const int connections = lwv_test::HoldableConnections(1100);
  auto attackers =
      lwv_test::HoldOnEveryPort(ports, connections, lwv_test::kHeadAnnouncingABody);
  ASSERT_TRUE(WriteWholeFile(Documents() + "/go", ""));
  EXPECT_TRUE(WaitUntil([&] { return IsReadable(Documents() + "/result.txt"); }, 120000))
      << "the page did not finish its reads";
  EXPECT_EQ("6 of 6 intact", ReadWholeFile(Documents() + "/result.txt"));
  // A thread per held connection would be a thousand more.
  EXPECT_LT(lwv_test::ThreadCount(shell_->pid()), threads_before + 200);
  attackers.clear();
  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

// In a shared TMPDIR another account created the shell's temporary root
// first: the shell makes its temporary folders in a private folder of its
// own instead of failing them all.
TEST_F(EndToEndTest, TemporaryFoldersWorkWhenAnotherAccountHoldsTheRootsName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another account";
  const std::string root =
      Path("tmp") + "/vorlax_lumen_weave_temp_files_" + std::to_string(geteuid());
  ASSERT_TRUE(MakeFolders(root));
  ASSERT_EQ(0, chmod(Path("tmp").c_str(), 01777));
  ASSERT_EQ(0, chown(root.c_str(), 65534, 65534));
  StartStandIn(std::string(kTestPagesUrl) + "large_reads.html");
  StartShell({});
  ASSERT_TRUE(WaitUntil([&] { return IsReadable(Documents() + "/ready.txt"); }, 60000))
      << "the page did not start";
  const std::string answer = ReadWholeFile(Documents() + "/ready.txt");
  EXPECT_EQ(0u, answer.find("temporary folder " + root + "_")) << answer;
  struct stat status;
  ASSERT_EQ(0, stat(root.c_str(), &status));
  EXPECT_EQ(65534u, status.st_uid) << "the other account's folder was taken over";
  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

}  // namespace
}  // namespace lwv_e2e
