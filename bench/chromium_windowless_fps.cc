// Frames per second that windowless browsers of 1280x720 deliver to
// OnPaint while their page runs a CSS animation that repaints the whole
// view, with 1, 2 and 4 browsers at once. Only frames of the full view
// size count; counting starts after a second of warm-up and lasts about
// five seconds. Printed: frames per second of each browser, their mean,
// and the sum over all browsers.
//
// Usage: bench_chromium_windowless_fps [seconds] [frame rate] [counts]
//        (defaults 5, 60 (the most a windowless browser may ask for) and
//        "1,2,4"; no DISPLAY is needed; skipped when Chromium is not
//        installed)

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "bench/chromium_bench_support.h"

namespace {

using lwv_bench::BenchClient;
using lwv_bench::BrowserLayer;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string AnimationPage() {
  return "<!doctype html><html><head><style>"
         "@keyframes shift { from { background: #ff0000; transform: rotate(0deg) }"
         "                   to { background: #0000ff; transform: rotate(360deg) } }"
         "body { margin: 0; height: 100vh; overflow: hidden;"
         "       animation: shift 1s linear infinite alternate }"
         "div { width: 400px; height: 400px; margin: 160px auto; background: #00ff00;"
         "      animation: shift 0.7s linear infinite }"
         "</style></head><body><div></div></body></html>";
}

// Runs `count` browsers at once; false when one did not come or painted
// nothing while measured.
bool Measure(BrowserLayer* layer, int count, int seconds, int frame_rate) {
  std::vector<CefRefPtr<BenchClient>> clients;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const std::string url = "https://paint" + std::to_string(i) + ".example/";
    CefRefPtr<BenchClient> client = new BenchClient(CefRect(0, 0, kWidth, kHeight));
    client->Serve(url, AnimationPage());
    clients.push_back(client);
    ok = lwv_bench::StartWindowless(client, url, frame_rate);
  }
  ok = ok && layer->RunUntil(
                 [&] {
                   for (auto& client : clients) {
                     if (!client->browser()) return false;
                   }
                   return true;
                 },
                 30000);
  if (!ok) {
    fprintf(stderr, "%d browsers: not every browser was created\n", count);
  } else {
    // Warm-up: every browser painting (or ten seconds gone), then a
    // further second.
    std::vector<bool> painted(clients.size(), false);
    layer->RunUntil(
        [&] {
          bool all = true;
          for (size_t i = 0; i < clients.size(); ++i) {
            painted[i] = painted[i] || clients[i]->TakeFullPaints() > 0;
            all = all && painted[i];
          }
          return all;
        },
        10000);
    const auto warm_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    layer->RunUntil([&] { return std::chrono::steady_clock::now() >= warm_until; }, 2000);
    for (auto& client : clients) client->TakeFullPaints();

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    layer->RunUntil([&] { return std::chrono::steady_clock::now() >= end; },
                    static_cast<int64_t>(seconds) * 1000 + 1000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    double sum = 0;
    std::string each;
    for (auto& client : clients) {
      const int frames = client->TakeFullPaints();
      ok = ok && frames > 0;
      const double fps = frames / took.count();
      sum += fps;
      char text[32];
      snprintf(text, sizeof(text), " %5.1f", fps);
      each += text;
    }
    printf("%d browser%s  per browser %5.1f fps  all together %6.1f fps   (each:%s)%s\n",
           count, count == 1 ? " " : "s", sum / count, sum, each.c_str(),
           ok ? "" : "   SOME BROWSERS PAINTED NOTHING");
  }
  for (auto& client : clients) lwv_bench::CloseAndWait(layer, client);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const int frame_rate = argc > 2 ? std::max(1, std::min(60, atoi(argv[2]))) : 60;
  if (!lwv_bench::ChromiumInstalled("bench_chromium_windowless_fps")) return 0;
  BrowserLayer layer(nullptr);
  if (!layer.started()) return 1;
  printf("windowless %dx%d, CSS animation, frame rate asked %d, %d s per measurement\n", kWidth,
         kHeight, frame_rate, seconds);
  std::vector<int> counts;
  std::stringstream list(argc > 3 ? argv[3] : "1,2,4");
  for (std::string item; std::getline(list, item, ',');) counts.push_back(std::max(1, atoi(item.c_str())));
  bool ok = true;
  for (int count : counts) ok = Measure(&layer, count, seconds, frame_rate) && ok;
  return ok ? 0 : 1;
}
