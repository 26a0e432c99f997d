// What the layer asks of a page's view: zoom, size, visibility, a fresh
// picture, focus.

#include <algorithm>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/chromium_windows.h"

namespace cef_runtime {

void ChromiumEngine::SetZoomLevel(BrowserId browser, double level) {
  // A true result means the call was handed on with the same arguments, so the body below runs
  // only on the engine's sequence, as the assertion checks.
  if (PostedToSequence(&ChromiumEngine::SetZoomLevel, browser, level)) return;
  on_sequence_.AssertCurrent();
  Page* page = FindPage(browser);
  if (!page) return;
  page->view.zoom_level = level;
  ApplyMetrics(browser);
}

void ChromiumEngine::SetViewSize(BrowserId browser, int width, int height, float scale) {
  if (PostedToSequence(&ChromiumEngine::SetViewSize, browser, width, height, scale)) return;
  on_sequence_.AssertCurrent();
  bool windowless, zoomed;
  Page* page = FindPage(browser);
  if (!page) return;
  page->view.width = width;
  page->view.height = height;
  page->view.scale = scale;
  // The size is stored before this check, so a page that is not yet attached still records it, but
  // neither its window nor its metrics change here.
  if (!page->attached) return;
  windowless = page->spec.windowless;
  // A zoom level of 0 means unzoomed; an unzoomed windowed page only has its X window resized.
  zoomed = page->view.zoom_level != 0;
  if (!windowless && windows_) windows_->Resize(browser, width, height);
  // A zoomed window's viewport follows its size.
  if (windowless || zoomed) ApplyMetrics(browser);
}

void ChromiumEngine::SetHidden(BrowserId browser, bool hidden) {
  if (PostedToSequence(&ChromiumEngine::SetHidden, browser, hidden)) return;
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  bool windowless;
  int width, height;
  Page* page = FindPage(browser);
  // An unchanged state returns early, so a screencast is never started or stopped twice in a row.
  if (!page || !page->attached || page->view.hidden == hidden) return;
  page->view.hidden = hidden;
  instance = page->instance;
  session = page->session;
  windowless = page->spec.windowless;
  // The size is clamped to at least 1, so a 0x0 view asks for a 1x1 screencast.
  width = std::max(page->view.width, 1);
  height = std::max(page->view.height, 1);
  // A windowed page only records the flag.
  if (!windowless) return;
  // A hidden windowless page paints nothing.
  if (hidden) {
    SendTo(instance.get(), session, "Page.stopScreencast", Json::object());
  } else {
    SendTo(instance.get(), session, "Page.startScreencast", ScreencastParams(width, height));
  }
}

void ChromiumEngine::Invalidate(BrowserId browser) {
  if (PostedToSequence(&ChromiumEngine::Invalidate, browser)) return;
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  // The filter admits only windowless pages, so a windowed or unknown browser returns here.
  if (!PageSession(browser, &instance, &session,
                   [](Page& page) { return page.spec.windowless; })) {
    return;
  }
  // A screencast sends frames only when something changed: a capture gives
  // the page as it stands.
  Capture(instance, browser, session, -1);
}

void ChromiumEngine::SetFocus(BrowserId browser, bool focus) {
  if (PostedToSequence(&ChromiumEngine::SetFocus, browser, focus)) return;
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  bool windowless = false;
  // The filter always accepts and just copies the page's windowless flag out, so `known` depends
  // only on the page being found.
  const bool known = PageSession(browser, &instance, &session, [&windowless](Page& page) {
    windowless = page.spec.windowless;
    return true;
  });
  if (!known) return;
  SendTo(instance.get(), session, "Emulation.setFocusEmulationEnabled", {{"enabled", focus}});
  // Losing focus changes only the emulation; the X window is focused only on gain.
  if (focus && !windowless && windows_) windows_->Focus(browser);
}

}  // namespace cef_runtime
