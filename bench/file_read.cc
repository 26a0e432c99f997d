// Streams files through the file read handler and the layer's request
// pipeline, as a page reading /api/file does, and compares the throughput
// with `cat` on the same file (its output to /dev/null). Files: a 2 GiB
// sparse file and a 1 GiB file of real data. Both sides read the files
// warm (from the page cache); each is run a few times and the best run is
// printed, with the ratio handler / cat and the peak resident memory of
// this process, which holds the handler, the pipeline and the receiver.
//
// Usage: bench_file_read [work folder]   (default: $TMPDIR or /tmp)

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "include/cef_app.h"
#include "runtime/resource_pipeline.h"
#include "shell/cef_objects/file_read_resource_handler.h"
#include "shell/linux/file_io_manager.h"

namespace {

constexpr int kRuns = 5;

bool StreamThroughHandler(CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files,
                          const std::string& path, int64_t size) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("https://shell.lumenweave.example/api/file?method=read");
  request->SetMethod("GET");
  CefRefPtr<lwv_bench::CountingClient> client = new lwv_bench::CountingClient;
  if (!cef_runtime::ResourceLoad::Start(new lwv_shell::FileReadResourceHandler(files, path.c_str()),
                                        request, client)) {
    return false;
  }
  return client->Wait() == size;
}

bool Cat(const std::string& path) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeSparseFile(const std::string& path, int64_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, size) == 0;
  return close(fd) == 0 && ok;
}

bool MakeDataFile(const std::string& path, int64_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<char> chunk(1 << 20);
  uint32_t seed = 1;
  for (char& c : chunk) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  bool ok = true;
  for (int64_t written = 0; ok && written < size; written += chunk.size()) {
    chunk[0] = static_cast<char>(written >> 20);  // no two chunks alike
    ok = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
  }
  return close(fd) == 0 && ok;
}

void Bench(const char* what, CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files,
           const std::string& path, int64_t size) {
  Cat(path);  // into the page cache, so both sides read warm
  const double handler_s =
      lwv_bench::BestSeconds(kRuns, [&] { return StreamThroughHandler(files, path, size); });
  const double cat_s = lwv_bench::BestSeconds(kRuns, [&] { return Cat(path); });
  if (handler_s <= 0 || cat_s <= 0) {
    printf("%-22s failed\n", what);
    return;
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  printf("%-22s handler %8.0f MiB/s   cat %8.0f MiB/s   ratio %.2f   peak RSS %ld KiB\n", what,
         mib / handler_s, mib / cat_s, cat_s / handler_s, lwv_bench::PeakRssKib());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = lwv_bench::MakeWorkFolder(argc, argv);
  if (work.empty() || !lwv_bench::StartBrowserLayer(argc, argv)) return 1;
  CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files = new lwv_shell::file_io::FileIOManager();
  printf("peak RSS before streaming: %ld KiB\n", lwv_bench::PeakRssKib());

  const std::string sparse = work + "/sparse_2g";
  const int64_t sparse_size = 2LL << 30;
  if (MakeSparseFile(sparse, sparse_size)) {
    Bench("2 GiB sparse file", files, sparse, sparse_size);
  } else {
    perror("sparse file");
  }
  unlink(sparse.c_str());

  const std::string data = work + "/data_1g";
  const int64_t data_size = 1LL << 30;
  if (MakeDataFile(data, data_size)) {
    Bench("1 GiB file of data", files, data, data_size);
  } else {
    perror("data file");
  }
  unlink(data.c_str());
  rmdir(work.c_str());

  files = nullptr;
  CefShutdown();
  return 0;
}
