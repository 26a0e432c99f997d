// Turns a windowless page's PNG frames into the BGRA pictures the layer
// hands to OnPaint, on a thread of its own so the pipe's reader never
// waits for a decode. Jobs run in order; Stop drops the ones not started.

#ifndef CEF_RUNTIME_CHROMIUM_PAINT_DECODER_H_
#define CEF_RUNTIME_CHROMIUM_PAINT_DECODER_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/engine.h"
#include "runtime/mutex.h"

namespace cef_runtime {

class PaintDecoder {
 public:
  using Done = std::function<void(std::shared_ptr<const PaintFrame> frame)>;

  PaintDecoder();
  ~PaintDecoder();  // Stop

  // Decodes `png` and runs `done` with the picture (null when it could not
  // be decoded, or is larger than kMaxPaintSide on a side), on the
  // decoder's thread. Nothing after Stop.
  void Decode(std::string png, Done done);
  void Stop();

 private:
  void Run();

  Mutex mutex_;
  CondVar wake_;
  std::deque<std::pair<std::string, Done>> jobs_ ABSL_GUARDED_BY(mutex_);
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  // Started last, by the constructor, once the fields above exist.
  std::thread thread_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_PAINT_DECODER_H_
