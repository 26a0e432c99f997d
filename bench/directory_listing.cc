// Lists folders of 10,000 and 100,000 files through /api/directory (the
// directory handler and the layer's request pipeline, as a page reading
// method=read does) and compares the time with
//   find DIR -maxdepth 1 -printf '%y %s %T@ %C@ %p\n'
// on the same folder, a peer that reads the same facts of every entry (type,
// size, modification and change time, path), its output to /dev/null. Both
// read warm (the folder's entries in the kernel's caches); each is run a
// few times and the best run is printed, with the ratio find / handler and
// the peak resident memory of this process (handler, pipeline, receiver)
// and of find.
//
// Usage: bench_directory_listing [work folder]   (default: $TMPDIR or /tmp)

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string>

#include "bench/bench_support.h"
#include "include/cef_app.h"
#include "runtime/resource_pipeline.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/core/host_names.h"
#include "shell/linux/file_io_manager.h"

namespace {

constexpr int kRuns = 5;

// The folder path as encodeURIComponent writes it.
std::string Encode(const std::string& text) {
  std::string encoded;
  for (const char ch : text) {
    char escape[4];
    snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned char>(ch));
    encoded += isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch) : escape;
  }
  return encoded;
}

// The listing's body size, or -1.
int64_t ListThroughHandler(CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files,
                           const std::string& folder) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(std::string("https://") + lwv_shell::core::kShellRequestHost +
                  "/api/directory?method=read&path=" + Encode(folder));
  request->SetMethod("GET");
  CefRefPtr<lwv_bench::CountingClient> client = new lwv_bench::CountingClient;
  if (!cef_runtime::ResourceLoad::Start(new lwv_shell::DirectoryResourceHandler(files), request,
                                        client)) {
    return -1;
  }
  return client->Wait();
}

// Runs find on the folder; its peak resident memory in KiB goes to
// *peak_kib. False when it failed.
bool Find(const std::string& folder, long* peak_kib) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    execlp("find", "find", folder.c_str(), "-maxdepth", "1", "-printf", "%y %s %T@ %C@ %p\n",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeFolderOfFiles(const std::string& folder, int count) {
  if (mkdir(folder.c_str(), 0755) != 0) return false;
  for (int i = 0; i < count; ++i) {
    char name[64];
    snprintf(name, sizeof(name), "/page_%06d.html", i);
    const int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

void RemoveFolderOfFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    char name[64];
    snprintf(name, sizeof(name), "/page_%06d.html", i);
    unlink((folder + name).c_str());
  }
  rmdir(folder.c_str());
}

void Bench(CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files, const std::string& work,
           int count) {
  const std::string folder = work + "/files_" + std::to_string(count);
  if (!MakeFolderOfFiles(folder, count)) {
    perror("folder of files");
    return;
  }
  long find_peak_kib = 0;
  Find(folder, nullptr);  // the entries into the kernel's caches
  int64_t body_bytes = 0;
  const double handler_s = lwv_bench::BestSeconds(kRuns, [&] {
    body_bytes = ListThroughHandler(files, folder);
    return body_bytes > 0;
  });
  const double find_s = lwv_bench::BestSeconds(kRuns, [&] { return Find(folder, &find_peak_kib); });
  if (handler_s <= 0 || find_s <= 0) {
    printf("%7d files: failed\n", count);
  } else {
    printf(
        "%7d files: handler %8.1f ms (%5.1f MiB of JSON)   find %8.1f ms   ratio %.2f   "
        "peak RSS: this process %ld KiB, find %ld KiB\n",
        count, handler_s * 1000, static_cast<double>(body_bytes) / (1 << 20), find_s * 1000,
        find_s / handler_s, lwv_bench::PeakRssKib(), find_peak_kib);
  }
  RemoveFolderOfFiles(folder, count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = lwv_bench::MakeWorkFolder(argc, argv);
  if (work.empty() || !lwv_bench::StartBrowserLayer(argc, argv)) return 1;
  CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files = new lwv_shell::file_io::FileIOManager();
  printf("peak RSS before listing: %ld KiB\n", lwv_bench::PeakRssKib());
  Bench(files, work, 10000);
  Bench(files, work, 100000);
  rmdir(work.c_str());

  files = nullptr;
  CefShutdown();
  return 0;
}
