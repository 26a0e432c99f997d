// Windowless pages' pictures: screencast frames (and captures where a
// frame would not do) decoded and handed to the host, at most at the
// browser's frame rate; and the view's size and zoom those pictures have.

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/chromium/base64.h"
#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/paint_decoder.h"

namespace cef_runtime {

namespace {

// Screencast frames of one page decoded at once while Chromium goes on:
// two keep the decoder busy while the next frame comes, and more would only
// queue pictures the host paints late.
constexpr int kMaxFramesDecoding = 2;

}  // namespace

Json ScreencastParams(int width, int height) {
  return {{"format", "png"}, {"everyNthFrame", 1}, {"maxWidth", width}, {"maxHeight", height}};
}

// Zoom level l is the factor 1.2^l on the whole page, layout included, as a
// browser's own zoom does it: the page lays out in a viewport that many
// times smaller, at that many device pixels per CSS pixel
// (devicePixelRatio tells the page, as it would), and shows at the view's
// size: a window's picture is scaled up by the factor, a windowless page
// is captured at the view's size (OnScreencastFrame).
void ChromiumEngine::ApplyMetrics(BrowserId browser) {
  std::shared_ptr<Instance> instance;
  std::string session;
  bool windowless;
  int width, height;
  double factor;
  Page* page = FindPage(browser);
  if (!page || !page->attached) return;
  windowless = page->spec.windowless;
  if (windowless && (page->paint.capturing || page->paint.metrics_changing)) {
    page->paint.metrics_waiting = true;
    return;
  }
  if (windowless) page->paint.metrics_changing = true;
  instance = page->instance;
  session = page->session;
  width = std::max(page->view.width, 1);
  height = std::max(page->view.height, 1);
  factor = std::pow(1.2, page->view.zoom_level);
  if (!std::isfinite(factor) || factor <= 0) factor = 1;
  if (!windowless && factor == 1) {
    SendTo(instance.get(), session, "Emulation.clearDeviceMetricsOverride", Json::object());
    return;
  }
  Json metrics = {{"width", std::max(1, static_cast<int>(std::lround(width / factor)))},
                  {"height", std::max(1, static_cast<int>(std::lround(height / factor)))},
                  {"deviceScaleFactor", factor},
                  {"mobile", false}};
  if (!windowless) {
    metrics["scale"] = factor;
    SendTo(instance.get(), session, "Emulation.setDeviceMetricsOverride", metrics);
    return;
  }
  // A windowless page sends no new frame for new metrics by itself: its
  // screencast starts again once they are in force.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Emulation.setDeviceMetricsOverride", metrics,
         [engine, instance, session, browser, width, height](bool, const Json&) {
           auto self = engine.lock();
           if (!self) return;
           self->SendTo(instance.get(), session, "Page.stopScreencast", Json::object());
           self->SendTo(instance.get(), session, "Page.startScreencast",
                        ScreencastParams(width, height));
           self->on_sequence_.AssertCurrent();
           if (Page* page = self->FindPage(browser)) page->paint.metrics_changing = false;
           self->RunWaitingViewWork(browser);
         });
}

void ChromiumEngine::Capture(const std::shared_ptr<Instance>& instance, BrowserId browser,
                             const std::string& session, int64_t ack) {
  bool waits = false;
  Page* page = FindPage(browser);
  if (!page) return;
  waits = page->paint.capturing || page->paint.metrics_changing;
  if (waits) {
    page->paint.capture_waiting = true;
  } else {
    page->paint.capturing = true;
  }
  if (waits) {
    // The capture to come shows what this frame would have.
    if (ack >= 0) SendTo(instance.get(), session, "Page.screencastFrameAck", {{"sessionId", ack}});
    return;
  }
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Page.captureScreenshot", {{"format", "png"}},
         [engine, instance, browser, session, ack](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self) return;
           self->on_sequence_.AssertCurrent();
           Json frame = {{"data", ok ? StringMember(result, "data") : std::string()}};
           self->DecodeAndPaint(instance, browser, frame, session, ack);
           if (Page* page = self->FindPage(browser)) page->paint.capturing = false;
           self->RunWaitingViewWork(browser);
         });
}

void ChromiumEngine::RunWaitingViewWork(BrowserId browser) {
  bool metrics = false, capture = false;
  std::shared_ptr<Instance> instance;
  std::string session;
  Page* page = FindPage(browser);
  if (!page || page->paint.capturing || page->paint.metrics_changing) return;
  // New metrics first: the capture would show the old ones.
  metrics = page->paint.metrics_waiting;
  capture = !metrics && page->paint.capture_waiting;
  page->paint.metrics_waiting = false;
  if (capture) page->paint.capture_waiting = false;
  instance = page->instance;
  session = page->session;
  if (metrics) ApplyMetrics(browser);
  if (capture) Capture(instance, browser, session, -1);
}

void ChromiumEngine::OnScreencastFrame(Instance* raw_instance, BrowserId browser,
                                       const Json& params, const std::string& session) {
  (void)raw_instance;
  // Chromium sends only a few screencast frames ahead of their
  // acknowledgements: delaying them caps the frame rate without losing the
  // page's last state.
  const Json* ack_id = Member(params, "sessionId");
  const int64_t ack = ack_id && ack_id->is_number_integer() ? ack_id->get<int64_t>() : -1;
  std::shared_ptr<Instance> instance;
  bool zoomed = false;
  Page* page = FindPage(browser);
  if (!page || !painter_) return;
  instance = page->instance;
  zoomed = page->view.zoom_level != 0;
  if (zoomed) {
    // A screencast frame has the page's size in CSS pixels, which zoom
    // makes smaller or larger than the view: the picture at the view's
    // size is captured instead (the frame still says when to).
    Capture(instance, browser, session, ack);
    return;
  }
  // Acknowledged as it comes, so that Chromium captures the next frame
  // while this one is decoded; once too many are decoding, only after its
  // paint.
  const bool ack_now = page->paint.decoding < kMaxFramesDecoding;
  ++page->paint.decoding;
  if (ack_now && ack >= 0) AckScreencastFrame(instance, page, session, ack);
  DecodeAndPaint(instance, browser, params, session, ack_now ? -1 : ack, true);
}

void ChromiumEngine::AckScreencastFrame(const std::shared_ptr<Instance>& instance, Page* page,
                                        const std::string& session, int64_t ack) {
  const int rate = std::max(1, std::min(page->spec.frame_rate, 60));
  const int64_t now = NowMs();
  const int64_t wait_ms = std::max<int64_t>(0, page->paint.last_ack_ms + 1000 / rate - now);
  page->paint.last_ack_ms = now + wait_ms;
  if (wait_ms == 0) {
    SendTo(instance.get(), session, "Page.screencastFrameAck", {{"sessionId", ack}});
    return;
  }
  PostTask(
      [this, instance, session, ack] {
        SendTo(instance.get(), session, "Page.screencastFrameAck", {{"sessionId", ack}});
      },
      wait_ms);
}

void ChromiumEngine::DecodeAndPaint(const std::shared_ptr<Instance>& instance, BrowserId browser,
                                    const Json& params, const std::string& session, int64_t ack,
                                    bool counted) {
  std::string png;
  if (!Base64Decode(StringMember(params, "data"), &png)) png.clear();
  if (!painter_) return;
  // Decoded on the painter's thread, handed on from the sequence.
  std::shared_ptr<EngineSequence> sequence = sequence_;
  painter_->Decode(std::move(png), [this, sequence, instance, browser, session, ack,
                                    counted](std::shared_ptr<const PaintFrame> frame) {
    sequence->Post([this, instance, browser, session, ack, counted, frame = std::move(frame)] {
      on_sequence_.AssertCurrent();
      Paint(instance, browser, session, ack, counted, frame);
    });
  });
}

void ChromiumEngine::Paint(const std::shared_ptr<Instance>& instance, BrowserId browser,
                           const std::string& session, int64_t ack, bool counted,
                           const std::shared_ptr<const PaintFrame>& frame) {
  Page* page = FindPage(browser);
  if (!page || !running_) return;
  if (counted) --page->paint.decoding;
  if (frame) host_->OnPaint(browser, frame);
  // Found again: the host may have closed the page.
  page = ack >= 0 ? FindPage(browser) : nullptr;
  if (page) AckScreencastFrame(instance, page, session, ack);
}

}  // namespace cef_runtime
