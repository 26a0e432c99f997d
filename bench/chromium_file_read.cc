// A page run by Chromium reads a large file (sparse, so both sides read
// the same bytes without the disk) with fetch() and a stream reader, two
// ways:
//   handler   through the layer, answered by the shell's /api/file handler
//             (FileReadResourceHandler), which the engine streams to
//             Chromium through its loopback endpoint;
//   civetweb  from a plain static CivetWeb server on loopback serving the
//             file's folder (the page comes from that server too).
// Each is run a few times and the best throughput is printed (time taken
// in the page, from fetch() to the end of the body), with the ratio
// handler / civetweb (the goal is at least 0.5) and the peak resident
// memory of this process, which holds the layer, the handler and the
// engine's streaming: it stays flat however large the file.
//
// Usage: bench_chromium_file_read [MiB] [runs]   (default 1024 and 3;
// windowless, so no DISPLAY is needed; skipped when Chromium is not
// installed)

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/chromium_bench_support.h"
#include "shell/cef_objects/file_read_resource_handler.h"
#include "shell/http_server/mongoose_wrapper.h"
#include "shell/linux/file_io_manager.h"

namespace {

using lwv_bench::BenchClient;
using lwv_bench::BrowserLayer;
using lwv_shell::http_server::MongooseWrapper;

constexpr char kFileName[] = "big.bin";
constexpr char kShellOrigin[] = "https://shell.example";

// Reads `file` whole `runs` times and logs "read <status> <bytes> <ms>"
// for each, then "read end".
std::string ReaderPage(const std::string& file, int runs) {
  return "<!doctype html><html><body><script>"
         "(async () => {"
         "  for (let run = 0; run < " + std::to_string(runs) + "; ++run) {"
         "    try {"
         "      const t0 = performance.now();"
         "      const response = await fetch('" + file + "', {cache: 'no-store'});"
         "      const reader = response.body.getReader();"
         "      let bytes = 0;"
         "      for (;;) {"
         "        const {done, value} = await reader.read();"
         "        if (done) break;"
         "        bytes += value.length;"
         "      }"
         "      console.log('read ' + response.status + ' ' + bytes + ' ' +"
         "                  (performance.now() - t0));"
         "    } catch (e) { console.log('read failed ' + e); }"
         "  }"
         "  console.log('read end');"
         "})();"
         "</script></body></html>";
}

// The best throughput in MiB/s of the page's reads of `size` bytes, or -1
// when a read failed or came short.
double RunPage(BrowserLayer* layer, CefRefPtr<BenchClient> client, const std::string& url,
               int64_t size, int runs) {
  if (!lwv_bench::OpenWindowless(layer, client, url)) return -1;
  double best_ms = -1;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    std::string line;
    ok = lwv_bench::WaitForConsoleLine(layer, client, "read ", 600000, &line);
    long long bytes = 0;
    double ms = 0;
    int status = 0;
    if (ok && sscanf(line.c_str(), "%d %lld %lf", &status, &bytes, &ms) == 3 && status == 200 &&
        bytes == size && ms > 0) {
      printf("    run %d: %.0f ms\n", run + 1, ms);
      if (best_ms < 0 || ms < best_ms) best_ms = ms;
    } else {
      fprintf(stderr, "    run %d: %s\n", run + 1, line.c_str());
      ok = false;
    }
  }
  lwv_bench::CloseAndWait(layer, client);
  return ok && best_ms > 0 ? (static_cast<double>(size) / (1 << 20)) / (best_ms / 1000) : -1;
}

int ServeFromFolder(MongooseWrapper*, mg_connection*, const mg_request_info*, void*) {
  return 0;  // CivetWeb's own static file serving
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::max(1LL, atoll(argv[1])) : 1024;
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  if (!lwv_bench::ChromiumInstalled("bench_chromium_file_read")) return 0;
  const std::string work = lwv_bench::MakeWorkFolder(1, argv);
  if (work.empty()) return 1;
  const std::string path = work + "/" + kFileName;
  const int64_t size = mib << 20;
  {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const bool made = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0) close(fd);
    if (!made) {
      perror(path.c_str());
      return 1;
    }
  }
  std::ofstream(work + "/index.html") << ReaderPage(std::string("/") + kFileName, runs);

  int result = 1;
  {
    BrowserLayer layer(nullptr);
    MongooseWrapper civetweb;
    if (layer.started() &&
        civetweb.Start(work.c_str(), nullptr, "127.0.0.1:0", &ServeFromFolder)) {
      printf("page reading a %lld MiB file with fetch(), best of %d runs\n",
             static_cast<long long>(mib), runs);
      printf("peak RSS of this process before reading: %ld KiB\n", lwv_bench::PeakRssKib());

      CefRefPtr<lwv_shell::file_io::FileIOManagerBase> files =
          new lwv_shell::file_io::FileIOManager();
      CefRefPtr<BenchClient> shell_client = new BenchClient();
      shell_client->Serve(std::string(kShellOrigin) + "/",
                          ReaderPage("/api/file?method=read", runs));
      shell_client->Route(std::string(kShellOrigin) + "/api/file",
                          [files, path](CefRefPtr<CefRequest>) {
                            return new lwv_shell::FileReadResourceHandler(files, path.c_str());
                          });
      printf("  handler (layer, /api/file):\n");
      const double handler =
          RunPage(&layer, shell_client, std::string(kShellOrigin) + "/", size, runs);
      const long handler_rss = lwv_bench::PeakRssKib();

      printf("  civetweb (127.0.0.1:%d):\n", civetweb.port());
      const double plain = RunPage(&layer, new BenchClient(),
                                   "http://127.0.0.1:" + std::to_string(civetweb.port()) + "/",
                                   size, runs);
      civetweb.Stop();
      if (handler > 0 && plain > 0) {
        printf("handler %8.0f MiB/s   civetweb %8.0f MiB/s   ratio %.2f\n", handler, plain,
               handler / plain);
        printf("peak RSS of this process: %ld KiB after the handler's reads, %ld KiB at the end\n",
               handler_rss, lwv_bench::PeakRssKib());
        result = 0;
      } else {
        fprintf(stderr, "a run failed\n");
      }
    }
  }
  unlink(path.c_str());
  unlink((work + "/index.html").c_str());
  rmdir(work.c_str());
  return result;
}
