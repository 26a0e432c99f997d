// The loads the layer asks of a page: an address, history, reload, stop,
// and scripts run in one of its frames.

#include <utility>

#include "runtime/chromium/chromium_engine_impl.h"

namespace cef_runtime {

// Called from any thread; a frame of 0 stands for the page's main frame. The load is dropped
// without a word when the browser has no page, is not attached, or the frame is not known.
void ChromiumEngine::LoadUrl(BrowserId browser, FrameId frame, const std::string& url) {
  // Off the sequence, the call is queued there with the same arguments and this run ends;
  // everything below runs on the sequence only.
  if (PostedToSequence(&ChromiumEngine::LoadUrl, browser, frame, url)) return;
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  Json params = {{"url", url}};
  Page* page = FindPage(browser);
  if (!page) return;
  // A load for a subframe of a page still at its first empty document does not take this path; it
  // goes on to the attached and frame checks below.
  if (!page->navigation.navigable && (!frame || frame == page->spec.main_frame)) {
    // Still at its first empty document: it goes there when it may.
    page->spec.url = url;
    return;
  }
  if (!page->attached) return;
  instance = page->instance;
  auto found = page->frames.find(frame ? frame : page->spec.main_frame);
  if (found == page->frames.end()) return;
  session = found->second.session;
  // The main frame's load leaves out frameId, so the session's own top frame navigates. Subframes
  // name their DevTools frame id.
  if (found->first != page->spec.main_frame) params["frameId"] = found->second.cdp_id;
  // OnFrameNavigated takes this value at the main frame's next commit and resets it to TT_LINK.
  page->navigation.next_transition = TT_EXPLICIT;
  SendTo(instance.get(), session, "Page.navigate", params);
}

// Adds offset to the current place in the history that ReadHistory filters. For example, with kept
// entry ids [5, 7, 9], current place 1 and offset -1, the result is index 0, so entry 5 is loaded.
// A step past either end does nothing.
void ChromiumEngine::HistoryNavigate(BrowserId browser, int offset) {
  std::shared_ptr<Instance> instance;
  std::string session;
  // The back/forward transition is set before the history is read, so it stays set even when the
  // offset later falls outside the history.
  const bool known = PageSession(browser, &instance, &session, [](Page& page) {
    page.navigation.next_transition =
        static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
    return true;
  });
  if (!known) return;
  // The reply may come after the engine is gone; the weak pointer turns it into a no-op.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Page.getNavigationHistory", Json::object(),
         [engine, instance, session, browser, offset](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self || !ok) return;
           std::vector<int64_t> entries;
           int64_t index = -1;
           self->on_sequence_.AssertCurrent();
           // The page is looked up again because it may have closed while the history request was
           // pending.
           Page* page = self->FindPage(browser);
           if (!page) return;
           index = ReadHistory(*page, result, &entries) + offset;
           if (index < 0 || index >= static_cast<int64_t>(entries.size())) return;
           self->SendTo(instance.get(), session, "Page.navigateToHistoryEntry",
                        {{"entryId", entries[static_cast<size_t>(index)]}});
         });
}

void ChromiumEngine::GoBack(BrowserId browser) {
  if (PostedToSequence(&ChromiumEngine::GoBack, browser)) return;
  on_sequence_.AssertCurrent();
  HistoryNavigate(browser, -1);
}

void ChromiumEngine::GoForward(BrowserId browser) {
  if (PostedToSequence(&ChromiumEngine::GoForward, browser)) return;
  on_sequence_.AssertCurrent();
  HistoryNavigate(browser, 1);
}

// The next main-frame commit reports TT_RELOAD; ignore_cache is passed straight to Page.reload.
void ChromiumEngine::Reload(BrowserId browser, bool ignore_cache) {
  if (PostedToSequence(&ChromiumEngine::Reload, browser, ignore_cache)) return;
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  const bool known = PageSession(browser, &instance, &session, [](Page& page) {
    page.navigation.next_transition = TT_RELOAD;
    return true;
  });
  if (!known) return;
  SendTo(instance.get(), session, "Page.reload", {{"ignoreCache", ignore_cache}});
}

// Sends Page.stopLoading and nothing else; loading state changes come back as frame events.
void ChromiumEngine::StopLoad(BrowserId browser) {
  if (PostedToSequence(&ChromiumEngine::StopLoad, browser)) return;
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  if (!PageSession(browser, &instance, &session)) return;
  SendTo(instance.get(), session, "Page.stopLoading", Json::object());
}

void ChromiumEngine::ExecuteJavaScript(BrowserId browser, FrameId frame, const std::string& code,
                                       const std::string& script_url, int start_line) {
  // Often a page's answer, which it should have without waiting for the
  // sequence's thread.
  if (RanOrPostedToSequence(&ChromiumEngine::ExecuteJavaScript, browser, frame, code, script_url,
                            start_line)) {
    return;
  }
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  int64_t context = 0;
  Page* page = FindPage(browser);
  if (!page || !page->attached) return;
  auto found = page->frames.find(frame ? frame : page->spec.main_frame);
  if (found == page->frames.end()) return;
  instance = page->instance;
  context = found->second.exec_context;
  // With the frame's default context known, evaluation targets that context through the session
  // that created it. Without one, it uses the frame's session and sends no contextId.
  session = context ? found->second.exec_session : found->second.session;
  // The address and line reach error messages and stacks as the page's
  // own scripts' do.
  std::string source = code;
  if (!script_url.empty()) source += "\n//# sourceURL=" + script_url;
  (void)start_line;
  // No reply handler is given, so the result is discarded; silent false leaves exceptions from the
  // code reported like any other.
  Json params = {{"expression", source}, {"silent", false}, {"returnByValue", false}};
  if (context) params["contextId"] = context;
  SendTo(instance.get(), session, "Runtime.evaluate", params);
}

}  // namespace cef_runtime
