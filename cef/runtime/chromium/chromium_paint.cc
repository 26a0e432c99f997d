// Windowless pages' pictures: screencast frames (and captures asked for by
// Invalidate) decoded and handed to the host, at most at the browser's
// frame rate.

#include <algorithm>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/chromium/base64.h"
#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/paint_decoder.h"

namespace cef_runtime {

void ChromiumEngine::OnScreencastFrame(Instance* raw_instance, BrowserId browser,
                                       const Json& params, const std::string& session) {
  (void)raw_instance;
  std::string png;
  if (!Base64Decode(StringMember(params, "data"), &png)) return;
  // Screencast frames wait for an acknowledgement before the next comes:
  // delaying it caps the frame rate without losing the page's last state.
  const Json* ack_id = Member(params, "sessionId");
  std::shared_ptr<Instance> instance;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !painter_) return;
    instance = page->instance;
  }
  const int64_t ack = ack_id && ack_id->is_number_integer() ? ack_id->get<int64_t>() : -1;
  std::weak_ptr<ChromiumEngine> engine = weak();
  painter_->Decode(std::move(png), [engine, instance, browser, session,
                                    ack](std::shared_ptr<const PaintFrame> frame) {
    auto self = engine.lock();
    if (!self || !self->running()) return;
    int64_t wait_ms = 0;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      Page* page = self->FindPage(browser);
      if (!page) return;
      const int rate = std::max(1, std::min(page->spec.frame_rate, 60));
      const int64_t now = NowMs();
      wait_ms = std::max<int64_t>(0, page->last_paint_ms + 1000 / rate - now);
      page->last_paint_ms = now + wait_ms;
    }
    if (frame) self->host()->OnPaint(browser, frame);
    if (ack < 0) return;
    auto send_ack = [](std::weak_ptr<ChromiumEngine> engine,
                       std::shared_ptr<Instance> instance, std::string session, int64_t ack) {
      if (auto self = engine.lock()) {
        self->SendTo(instance.get(), session, "Page.screencastFrameAck", {{"sessionId", ack}});
      }
    };
    if (wait_ms <= 0) {
      send_ack(engine, instance, session, ack);
    } else {
      CefPostDelayedTask(TID_IO,
                         CefCreateClosureTask(base::BindOnce(send_ack, engine, instance,
                                                             session, ack)),
                         wait_ms);
    }
  });
}

}  // namespace cef_runtime
