/*
 * Implements the browser behind CefBrowser and CefBrowserHost. Each browser sits in a process-wide
 * registry by id from creation until Finish or Abandon removes it, and forwards navigation, input,
 * zoom and sizing to the engine, most calls only while it is valid. Per-browser state (frames,
 * loading flags, DevTools links, drag tracking) lives in State under mutex_, and handlers, hooks
 * and the engine are mostly called after that lock is released. A close runs CloseBrowser, then
 * CloseOnUi (DoClose or the host window decide), then CloseNow, which asks the engine to close the
 * page, and Finish, which notifies and unregisters. Drags are numbered by drag_serial so late
 * answers are dropped.
 */
#include "runtime/browser_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_drag_handler.h"
#include "include/cef_render_handler.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/browser_threads.h"
#include "runtime/drag_data_impl.h"
#include "runtime/frame_impl.h"
#include "runtime/once_reply.h"
#include "runtime/process_message_router.h"
#include "runtime/request_context_impl.h"

namespace cef_runtime {

namespace {

// Ids start at 1 so that 0 can mean none: State's devtools fields, the main frame's parent and
// FrameOrMain's frame argument all use 0 that way.
std::atomic<BrowserId> g_next_browser_id{1};
std::atomic<FrameId> g_next_frame_id{1};

struct Registry {
  Mutex mutex;
  // The registry's strong reference keeps each browser alive until Finish or Abandon erases it,
  // even after the embedder drops its own.
  std::map<BrowserId, CefRefPtr<BrowserImpl>> browsers ABSL_GUARDED_BY(mutex);
};

// Created on first use and never destroyed, so lookups during static teardown still find a live
// map.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

void PostUi(base::OnceClosure closure) {
  CefPostTask(TID_UI, CefCreateClosureTask(std::move(closure)));
}

// Runs `closure` now when on TID_UI, else posts it there.
void OnUi(base::OnceClosure closure) {
  // On TID_UI the closure runs synchronously, so the caller sees its effect before OnUi returns.
  if (CefCurrentlyOn(TID_UI)) {
    std::move(closure).Run();
  } else {
    PostUi(std::move(closure));
  }
}

MouseInput ToMouseInput(const CefMouseEvent& event) {
  MouseInput input;
  input.x = event.x;
  input.y = event.y;
  input.modifiers = event.modifiers;
  return input;
}

}  // namespace

// One counter serves every browser, so a frame id is unique across the process, not just within
// its browser.
FrameId NewFrameId() { return g_next_frame_id.fetch_add(1); }

// Per-browser mutable state; this file reads and writes it only while holding the owning browser's
// mutex_. closing is set by CloseNow and Finish, finished by Finish and Abandon.
struct BrowserImpl::State {
  std::map<FrameId, CefRefPtr<FrameImpl>> frames;
  double zoom_level = 0;
  bool closing = false;   // CloseNow ran: the page is being closed
  bool finished = false;  // OnBeforeClose ran
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  BrowserViewHooks* hooks = nullptr;
  BrowserId devtools = 0;        // the DevTools browser open for this one
  BrowserId devtools_for = 0;    // this is the DevTools browser of that one
  int width = 0;                 // windowed: the view's size
  int height = 0;
  // A drag from outside over the page (DragTarget*): what it carries, and
  // whether the drag handler cancelled it (the page then never has it).
  bool dragging = false;
  bool drag_cancelled = false;
  DragInput drag;
  // Counts the drags' enters and ends: an answer is delivered only while
  // the drag it answers is the current one.
  uint64_t drag_serial = 0;
};

// The main frame's id is drawn here, before Start registers the frame, so main_frame_id_ is fixed
// from construction on.
BrowserImpl::BrowserImpl(BrowserId id, CefRefPtr<CefClient> client, bool windowless,
                         CefRefPtr<CefRequestContext> request_context, unsigned long window)
    : id_(id),
      main_frame_id_(NewFrameId()),
      windowless_(windowless),
      request_context_(request_context),
      window_(window),
      client_(client),
      state_(std::make_unique<State>()) {}

BrowserImpl::~BrowserImpl() = default;

CefRefPtr<BrowserImpl> BrowserImpl::CreateWindowless(
    CefRefPtr<CefClient> client, const std::string& url, const CefBrowserSettings& settings,
    CefRefPtr<CefRequestContext> request_context) {
  // Returns null without registering when there is no client or no running engine.
  if (!client || !GetEngine()) return nullptr;
  CefRefPtr<BrowserImpl> browser =
      new BrowserImpl(g_next_browser_id.fetch_add(1), client, true, request_context, 0);
  {
    Registry& r = GetRegistry();
    MutexLock lock(&r.mutex);
    r.browsers[browser->id_] = browser;
  }
  // The view's size comes from the render handler, on TID_UI; nothing here
  // waits for it.
  PostUi(base::BindOnce(&BrowserImpl::Start, browser, url, settings, nullptr, 0, 0, 0));
  // The browser is returned before the posted Start has run, so until then GetMainFrame returns
  // null and OnAfterCreated has not fired.
  return browser;
}

CefRefPtr<BrowserImpl> BrowserImpl::CreateWindowed(const WindowedBrowserParams& params,
                                                   BrowserViewHooks* hooks) {
  REQUIRE_LAYER_THREAD(TID_UI, nullptr);
  if (!params.client || !GetEngine()) return nullptr;
  CefRefPtr<BrowserImpl> browser =
      new BrowserImpl(g_next_browser_id.fetch_add(1), params.client, false,
                      params.request_context, params.parent_window);
  {
    Registry& r = GetRegistry();
    MutexLock lock(&r.mutex);
    r.browsers[browser->id_] = browser;
  }
  // Start runs synchronously here, so the main frame exists and OnAfterCreated has fired by the
  // time the browser is returned.
  browser->Start(params.url, params.settings, hooks, params.width, params.height,
                 params.devtools_for);
  return browser;
}

// Null for ids never issued and for browsers already finished or abandoned, since both erase their
// entry.
CefRefPtr<BrowserImpl> BrowserImpl::FromId(BrowserId id) {
  Registry& r = GetRegistry();
  MutexLock lock(&r.mutex);
  auto found = r.browsers.find(id);
  return found == r.browsers.end() ? nullptr : found->second;
}

// A snapshot: the returned references keep the browsers alive even if they close while the caller
// iterates.
std::vector<CefRefPtr<BrowserImpl>> BrowserImpl::All() {
  Registry& r = GetRegistry();
  MutexLock lock(&r.mutex);
  std::vector<CefRefPtr<BrowserImpl>> all;
  for (auto& entry : r.browsers) all.push_back(entry.second);
  return all;
}

// TID_UI.
void BrowserImpl::Start(const std::string& url, const CefBrowserSettings& settings,
                        BrowserViewHooks* hooks, int width, int height, BrowserId devtools_for) {
  std::shared_ptr<Engine> engine = GetEngine();
  if (!engine) return;
  {
    MutexLock lock(&mutex_);
    state_->hooks = hooks;
    state_->width = width;
    state_->height = height;
    state_->devtools_for = devtools_for;
  }
  // Links the inspected browser back to this DevTools browser, so its CloseNow closes this one and
  // its HasDevTools reports true; an inspected id already gone is ignored.
  if (devtools_for) {
    if (CefRefPtr<BrowserImpl> inspected = FromId(devtools_for)) {
      MutexLock lock(&inspected->mutex_);
      inspected->state_->devtools = id_;
    }
  }
  // Registers the main frame before the page exists, with parent 0 and an empty name, so
  // GetMainFrame answers once Start returns.
  FrameAttached(main_frame_id_, 0, std::string());

  BrowserSpec spec;
  spec.id = id_;
  spec.main_frame = main_frame_id_;
  spec.url = url;
  spec.windowless = windowless_;
  spec.parent_window = window_;
  QueryViewSize(&spec.width, &spec.height, &spec.device_scale_factor);
  // Capped at 60: a setting of 120 becomes 60, while 0 or a negative value leaves the spec's own
  // default.
  if (settings.windowless_frame_rate > 0) {
    spec.frame_rate = std::min(settings.windowless_frame_rate, 60);
  }
  // Zero leaves the spec's default background in place.
  if (settings.background_color != 0) spec.background_color = settings.background_color;
  // Only an explicit STATE_DISABLED turns JavaScript off; the default state keeps it on.
  spec.javascript_enabled = settings.javascript != STATE_DISABLED;
  spec.cache_path = RequestContextCachePath(request_context_);
  spec.devtools_for = devtools_for;

  // The renderer side hears of the browser before any of its contexts.
  if (CefRefPtr<CefApp> app = GetRouterApp()) {
    // The task holds its own reference, so the browser outlives it even if the browser closes
    // before it runs.
    CefRefPtr<BrowserImpl> self = this;
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::BindOnce(
                                  [](CefRefPtr<CefApp> a, CefRefPtr<BrowserImpl> b) {
                                    if (auto h = a->GetRenderProcessHandler()) {
                                      h->OnBrowserCreated(b.get(), nullptr);
                                    }
                                  },
                                  app, self)));
  }
  // The page exists before the embedder hears of the browser, so closing it
  // from OnAfterCreated closes that page; its reports are posted to this
  // thread and come after.
  engine->CreateBrowser(spec);
  if (CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler()) {
    handler->OnAfterCreated(this);
  }
}

// TID_UI.
void BrowserImpl::QueryViewSize(int* width, int* height, float* scale) {
  *scale = 1.0f;
  // Windowed views report the size stored by Start or SetWindowedViewSize at scale 1; windowless
  // ones ask the render handler on every call.
  if (!windowless_) {
    MutexLock lock(&mutex_);
    *width = state_->width;
    *height = state_->height;
    return;
  }
  *width = 0;
  *height = 0;
  // Without a render handler a windowless view is 0 by 0 at scale 1.
  CefRefPtr<CefRenderHandler> handler = RenderHandler();
  if (!handler) return;
  CefRect rect;
  handler->GetViewRect(this, rect);
  *width = std::max(rect.width, 0);
  *height = std::max(rect.height, 0);
  CefScreenInfo screen;
  // The scale changes only when GetScreenInfo succeeds with a positive factor; negative rectangle
  // sizes were already clamped to 0.
  if (handler->GetScreenInfo(this, screen) && screen.device_scale_factor > 0) {
    *scale = screen.device_scale_factor;
  }
}

void BrowserImpl::SetWindowedViewSize(int width, int height) {
  {
    MutexLock lock(&mutex_);
    // An unchanged size is not forwarded, so repeated layouts at 800 by 600 send the engine one
    // update; windowed views always pass scale 1.
    if (state_->width == width && state_->height == height) return;
    state_->width = width;
    state_->height = height;
  }
  if (std::shared_ptr<Engine> engine = GetEngine()) engine->SetViewSize(id_, width, height, 1.0f);
}

// ---- Frames ----

void BrowserImpl::FrameAttached(FrameId frame, FrameId parent, const std::string& name) {
  MutexLock lock(&mutex_);
  // Ignored after Finish and for ids already known, so a duplicate attach keeps the existing
  // FrameImpl and its name.
  if (state_->finished || state_->frames.count(frame)) return;
  // The main frame gets parent 0 whatever the caller passes.
  state_->frames[frame] = new FrameImpl(this, frame, frame == main_frame_id_ ? 0 : parent, name);
}

void BrowserImpl::FrameDetached(FrameId frame) {
  CefRefPtr<FrameImpl> gone;
  {
    MutexLock lock(&mutex_);
    auto found = state_->frames.find(frame);
    // The main frame is never detached here; only Finish and Abandon drop it.
    if (found == state_->frames.end() || frame == main_frame_id_) return;
    gone = found->second;
    state_->frames.erase(found);
  }
  // Invalidated after the lock is released; the frame is already unreachable through this browser.
  gone->Invalidate();
}

void BrowserImpl::FrameNameChanged(FrameId frame, const std::string& name) {
  if (CefRefPtr<FrameImpl> f = FindFrame(frame)) f->SetName(name);
}

void BrowserImpl::FrameUrlChanged(FrameId frame, const std::string& url) {
  // Frame id 0 stands for the main frame here, while FrameNameChanged drops an unknown id, 0
  // included.
  if (CefRefPtr<FrameImpl> f = FrameOrMain(frame)) f->SetUrl(url);
}

void BrowserImpl::LoadingStateChanged(bool loading, bool can_go_back, bool can_go_forward) {
  MutexLock lock(&mutex_);
  state_->loading = loading;
  state_->can_go_back = can_go_back;
  state_->can_go_forward = can_go_forward;
}

CefRefPtr<CefClient> BrowserImpl::client() {
  MutexLock lock(&mutex_);
  return client_;
}

// Each accessor fetches the handler from the current client on every call, so it returns null once
// Abandon has dropped the client.
#define BROWSER_HANDLER(Name)                                  \
  CefRefPtr<Cef##Name> BrowserImpl::Name() {                   \
    CefRefPtr<CefClient> c = client();                         \
    return c ? c->Get##Name() : nullptr;                       \
  }
BROWSER_HANDLER(LifeSpanHandler)
BROWSER_HANDLER(LoadHandler)
BROWSER_HANDLER(DisplayHandler)
BROWSER_HANDLER(RequestHandler)
BROWSER_HANDLER(RenderHandler)
BROWSER_HANDLER(DragHandler)
BROWSER_HANDLER(ContextMenuHandler)
#undef BROWSER_HANDLER

bool BrowserImpl::CanGoBack() {
  MutexLock lock(&mutex_);
  return state_->can_go_back;
}

bool BrowserImpl::CanGoForward() {
  MutexLock lock(&mutex_);
  return state_->can_go_forward;
}

CefRefPtr<FrameImpl> BrowserImpl::FindFrame(FrameId frame) {
  MutexLock lock(&mutex_);
  auto found = state_->frames.find(frame);
  return found == state_->frames.end() ? nullptr : found->second;
}

CefRefPtr<FrameImpl> BrowserImpl::FrameOrMain(FrameId frame) {
  return FindFrame(frame ? frame : main_frame_id_);
}

// ---- CefBrowser ----

bool BrowserImpl::IsValid() {
  // False once Finish or Abandon has run; a browser that is only closing still counts as valid.
  MutexLock lock(&mutex_);
  return !state_->finished;
}

CefRefPtr<CefBrowserHost> BrowserImpl::GetHost() { return this; }
int BrowserImpl::GetIdentifier() { return id_; }

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  // Compares ids only, so two references to the same browser match and null never does.
  return that && that->GetIdentifier() == id_;
}

// Null once Finish or Abandon has cleared the frames.
CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return FindFrame(main_frame_id_).get(); }

// Unlike FrameUrlChanged, id 0 finds nothing here.
CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  return FindFrame(identifier).get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  std::vector<CefRefPtr<FrameImpl>> frames;
  {
    MutexLock lock(&mutex_);
    for (auto& entry : state_->frames) frames.push_back(entry.second);
  }
  const std::string wanted = name.ToString();
  // The main frame first, as it answers to the empty name.
  std::stable_partition(frames.begin(), frames.end(),
                        [](const CefRefPtr<FrameImpl>& f) { return f->IsMain(); });
  // The first match in this order wins; among subframes sharing a name the lowest id comes first,
  // as the map is ordered by id and the partition is stable.
  for (auto& frame : frames) {
    if (frame->GetName().ToString() == wanted) return frame.get();
  }
  return nullptr;
}

void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  names.clear();
  std::vector<CefRefPtr<FrameImpl>> frames;
  {
    MutexLock lock(&mutex_);
    for (auto& entry : state_->frames) frames.push_back(entry.second);
  }
  std::stable_partition(frames.begin(), frames.end(),
                        [](const CefRefPtr<FrameImpl>& f) { return f->IsMain(); });
  // Listed main frame first, then subframes by ascending id; empty names are included.
  for (auto& frame : frames) names.push_back(frame->GetName());
}

void BrowserImpl::GoBack() {
  // Navigation calls are dropped silently once the browser has finished or the engine has stopped.
  if (auto engine = GetEngine(); engine && IsValid()) engine->GoBack(id_);
}
void BrowserImpl::GoForward() {
  if (auto engine = GetEngine(); engine && IsValid()) engine->GoForward(id_);
}
void BrowserImpl::Reload() {
  if (auto engine = GetEngine(); engine && IsValid()) engine->Reload(id_, false);
}
void BrowserImpl::ReloadIgnoreCache() {
  if (auto engine = GetEngine(); engine && IsValid()) engine->Reload(id_, true);
}
void BrowserImpl::StopLoad() {
  if (auto engine = GetEngine(); engine && IsValid()) engine->StopLoad(id_);
}

// ---- CefBrowserHost ----

CefRefPtr<CefBrowser> BrowserImpl::GetBrowser() { return this; }

void BrowserImpl::CloseBrowser(bool force_close) {
  // Callable from any thread; the bound reference keeps the browser alive until CloseOnUi runs.
  OnUi(base::BindOnce(&BrowserImpl::CloseOnUi, CefRefPtr<BrowserImpl>(this), force_close));
}

void BrowserImpl::CloseOnUi(bool force_close) {
  BrowserViewHooks* hooks;
  {
    MutexLock lock(&mutex_);
    // A second request while a close is under way, or after Finish, is ignored.
    if (state_->closing || state_->finished) return;
    hooks = state_->hooks;
  }
  (void)force_close;  // no page here can hold a close up (no unload prompts)
  CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler();
  if (handler && handler->DoClose(this)) return;  // the embedder closes it later
  if (hooks) {
    // The window decides (CanClose); when it closes, the view calls CloseNow.
    hooks->CloseHostWindow();
  } else {
    CloseNow();
  }
}

bool BrowserImpl::TryCloseBrowser() {
  {
    MutexLock lock(&mutex_);
    // True only once CloseNow or Finish has run; while DoClose holds the close, every call starts
    // a new request and returns false.
    if (state_->closing || state_->finished) return true;
  }
  CloseBrowser(false);
  return false;
}

void BrowserImpl::CloseNow() {
  BrowserId devtools;
  {
    MutexLock lock(&mutex_);
    if (state_->closing || state_->finished) return;
    // Set before the engine is told, so the close requests that arrive during teardown return
    // early.
    state_->closing = true;
    state_->hooks = nullptr;  // the view is going away
    devtools = state_->devtools;
  }
  // DevTools goes with the browser it inspects.
  if (devtools) {
    if (CefRefPtr<BrowserImpl> tools = FromId(devtools)) tools->CloseBrowser(true);
  }
  if (std::shared_ptr<Engine> engine = GetEngine()) {
    engine->CloseBrowser(id_);  // OnPageClosed calls Finish
  } else {
    // Without an engine no page report will arrive, so Finish runs now on TID_UI or is posted
    // there.
    OnUi(base::BindOnce(&BrowserImpl::Finish, CefRefPtr<BrowserImpl>(this)));
  }
}

void BrowserImpl::Finish() {
  std::vector<CefRefPtr<FrameImpl>> frames;
  BrowserId devtools_for;
  {
    MutexLock lock(&mutex_);
    // Finish runs at most once; Abandon also sets finished and so prevents it.
    if (state_->finished) return;
    state_->finished = true;
    state_->closing = true;
    state_->hooks = nullptr;
    // Frames hold their browser: dropping them here ends that cycle.
    for (auto& entry : state_->frames) frames.push_back(entry.second);
    state_->frames.clear();
    devtools_for = state_->devtools_for;
  }
  for (auto& frame : frames) frame->Invalidate();
  // Unlinks only when the inspected browser still points at this one, so a link to another
  // DevTools browser stays.
  if (devtools_for) {
    if (CefRefPtr<BrowserImpl> inspected = FromId(devtools_for)) {
      MutexLock lock(&inspected->mutex_);
      if (inspected->state_->devtools == id_) inspected->state_->devtools = 0;
    }
  }
  if (CefRefPtr<CefApp> app = GetRouterApp()) {
    CefRefPtr<BrowserImpl> self = this;
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::BindOnce(
                                  [](CefRefPtr<CefApp> a, CefRefPtr<BrowserImpl> b) {
                                    if (auto h = a->GetRenderProcessHandler()) {
                                      h->OnBrowserDestroyed(b.get());
                                    }
                                  },
                                  app, self)));
  }
  // OnBeforeClose comes after the frames are invalidated and before the registry entry is erased,
  // so FromId still finds the browser during the callback.
  if (CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler()) {
    handler->OnBeforeClose(this);
  }
  CefRefPtr<BrowserImpl> self;  // released after the lock
  {
    Registry& r = GetRegistry();
    MutexLock lock(&r.mutex);
    auto found = r.browsers.find(id_);
    if (found != r.browsers.end()) {
      self.swap(found->second);
      r.browsers.erase(found);
    }
  }
}

// Tears down without OnBeforeClose or a renderer notification: marks finished, invalidates frames,
// drops the client and unregisters.
void BrowserImpl::Abandon() {
  std::vector<CefRefPtr<FrameImpl>> frames;
  CefRefPtr<CefClient> client;  // released after the lock: it is embedder code
  {
    MutexLock lock(&mutex_);
    state_->finished = true;
    state_->hooks = nullptr;
    for (auto& entry : state_->frames) frames.push_back(entry.second);
    state_->frames.clear();
    // From here client() returns null, so every handler accessor and GetClient answer null.
    client.swap(client_);
  }
  for (auto& frame : frames) frame->Invalidate();
  CefRefPtr<BrowserImpl> self;
  Registry& r = GetRegistry();
  MutexLock lock(&r.mutex);
  auto found = r.browsers.find(id_);
  if (found != r.browsers.end()) {
    self.swap(found->second);  // the caller still holds one
    r.browsers.erase(found);
  }
}

CefWindowHandle BrowserImpl::GetWindowHandle() { return window_; }
CefRefPtr<CefClient> BrowserImpl::GetClient() { return client(); }
CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext() { return request_context_; }

double BrowserImpl::GetZoomLevel() {
  MutexLock lock(&mutex_);
  return state_->zoom_level;
}

void BrowserImpl::SetZoomLevel(double zoomLevel) {
  // NaN and infinities are ignored; any finite level, negative included, is stored and sent.
  if (!std::isfinite(zoomLevel)) return;
  {
    MutexLock lock(&mutex_);
    if (state_->finished) return;
    state_->zoom_level = zoomLevel;
  }
  if (std::shared_ptr<Engine> engine = GetEngine()) engine->SetZoomLevel(id_, zoomLevel);
}

// A null client falls back to this browser's own client for the DevTools browser.
void BrowserImpl::ShowDevTools(const CefWindowInfo& /*windowInfo*/, CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings,
                               const CefPoint& /*inspect_element_at*/) {
  // No element is ever inspected: the front end opens on its default panel.
  OnUi(base::BindOnce(&BrowserImpl::ShowDevToolsOnUi, CefRefPtr<BrowserImpl>(this),
                      client ? client : this->client(), settings));
}

void BrowserImpl::ShowDevToolsOnUi(CefRefPtr<CefClient> client,
                                   const CefBrowserSettings& settings) {
  BrowserViewHooks* hooks;
  {
    MutexLock lock(&mutex_);
    // One DevTools browser per inspected browser: a request while one is linked does nothing.
    if (state_->closing || state_->finished || state_->devtools) return;
    hooks = state_->hooks;
  }
  // DevTools needs a window; a windowless browser has none to open it from.
  if (hooks) hooks->OpenDevTools(client, settings);
}

// Closes through the DevTools browser's normal close path; the link is cleared by that browser's
// Finish, not here.
void BrowserImpl::CloseDevTools() {
  BrowserId devtools;
  {
    MutexLock lock(&mutex_);
    devtools = state_->devtools;
  }
  if (devtools) {
    if (CefRefPtr<BrowserImpl> tools = FromId(devtools)) tools->CloseBrowser(true);
  }
}

bool BrowserImpl::HasDevTools() {
  MutexLock lock(&mutex_);
  return state_->devtools != 0;
}

void BrowserImpl::WasResized() {
  // Windowed views are resized through SetWindowedViewSize instead.
  if (!windowless_) return;
  OnUi(base::BindOnce(
      [](CefRefPtr<BrowserImpl> self) {
        if (!self->IsValid()) return;
        int width, height;
        float scale;
        self->QueryViewSize(&width, &height, &scale);
        if (auto engine = GetEngine()) engine->SetViewSize(self->id_, width, height, scale);
      },
      CefRefPtr<BrowserImpl>(this)));
}

void BrowserImpl::WasHidden(bool hidden) {
  if (auto engine = GetEngine(); engine && IsValid()) engine->SetHidden(id_, hidden);
}

// Only the id reaches the engine; the element type is not passed on.
void BrowserImpl::Invalidate(PaintElementType /*type*/) {
  if (auto engine = GetEngine(); engine && IsValid()) engine->Invalidate(id_);
}

void BrowserImpl::SetFocus(bool focus) {
  if (auto engine = GetEngine(); engine && IsValid()) engine->SetFocus(id_, focus);
}

void BrowserImpl::SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type,
                                      bool mouseUp, int clickCount) {
  if (auto engine = GetEngine(); engine && IsValid()) {
    engine->SendMouseClick(id_, ToMouseInput(event), type, mouseUp, clickCount);
  }
}

void BrowserImpl::SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) {
  if (auto engine = GetEngine(); engine && IsValid()) {
    engine->SendMouseMove(id_, ToMouseInput(event), mouseLeave);
  }
}

void BrowserImpl::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
  if (auto engine = GetEngine(); engine && IsValid()) {
    engine->SendMouseWheel(id_, ToMouseInput(event), deltaX, deltaY);
  }
}

void BrowserImpl::SendKeyEvent(const CefKeyEvent& event) {
  if (auto engine = GetEngine(); engine && IsValid()) {
    KeyInput input;
    input.type = event.type;
    input.modifiers = event.modifiers;
    input.windows_key_code = event.windows_key_code;
    input.native_key_code = event.native_key_code;
    input.is_system_key = event.is_system_key != 0;
    input.character = event.character;
    input.unmodified_character = event.unmodified_character;
    engine->SendKey(id_, input);
  }
}

void BrowserImpl::DragTargetDragEnter(CefRefPtr<CefDragData> drag_data,
                                      const CefMouseEvent& event, DragOperationsMask allowed_ops) {
  // Drag calls made off TID_UI are dropped, not posted.
  if (!CefCurrentlyOn(TID_UI)) return;
  DragInput input = DragInputOf(drag_data);
  input.allowed_operations = allowed_ops;
  CefRefPtr<CefDragHandler> handler = DragHandler();
  // Refused when the browser is no longer valid or OnDragEnter returns true; the handler gets the
  // caller's drag data, or data built from input when none was passed.
  const bool cancelled =
      !IsValid() ||
      (handler && handler->OnDragEnter(this, drag_data ? drag_data : CreateDragData(input),
                                       allowed_ops));
  {
    MutexLock lock(&mutex_);
    state_->dragging = true;
    state_->drag_cancelled = cancelled;
    state_->drag = input;
    // Each enter advances the serial, so answers still pending for a previous drag go stale.
    ++state_->drag_serial;
  }
  SendDrag(DragPhase::kEnter, event, input, cancelled, true);
}

void BrowserImpl::DragTargetDragOver(const CefMouseEvent& event, DragOperationsMask allowed_ops) {
  if (!CefCurrentlyOn(TID_UI)) return;
  DragInput input;
  bool cancelled = true;  // over no drag that entered: refused
  {
    MutexLock lock(&mutex_);
    if (state_->dragging) {
      // The latest allowed operations replace those from enter and are kept for the later phases.
      state_->drag.allowed_operations = allowed_ops;
      input = state_->drag;
      cancelled = state_->drag_cancelled;
    }
  }
  SendDrag(DragPhase::kOver, event, input, cancelled, true);
}

void BrowserImpl::DragTargetDragLeave() { EndDrag(DragPhase::kLeave, CefMouseEvent()); }

void BrowserImpl::DragTargetDrop(const CefMouseEvent& event) { EndDrag(DragPhase::kDrop, event); }

void BrowserImpl::EndDrag(DragPhase phase, const CefMouseEvent& event) {
  if (!CefCurrentlyOn(TID_UI)) return;
  DragInput input;
  bool cancelled = true;  // no drag entered: nothing for the page
  {
    MutexLock lock(&mutex_);
    if (state_->dragging) cancelled = state_->drag_cancelled;
    // Clears the drag even when none was active and moves its data out, so a drop carries what
    // enter recorded and State is left empty.
    state_->dragging = false;
    input = std::move(state_->drag);
    // Bumping the serial makes answers still pending for this drag's moves stale.
    ++state_->drag_serial;
  }
  // answer is false: leave and drop never update the cursor.
  SendDrag(phase, event, input, cancelled, false);
}

void BrowserImpl::SendDrag(DragPhase phase, const CefMouseEvent& event, const DragInput& input,
                           bool cancelled, bool answer) {
  const BrowserId id = id_;
  uint64_t serial;
  {
    MutexLock lock(&mutex_);
    // Read after the caller's increment, so each reply carries the number of the drag it belongs
    // to.
    serial = state_->drag_serial;
  }
  // Every enter and move is answered, in order: from the page, or refused
  // when the page does not have the drag or never answers.
  auto reply = std::make_shared<OnceReply<uint32_t>>(
      [id, serial, answer](uint32_t operation) {
        if (answer) {
          PostUi(base::BindOnce(&BrowserImpl::DeliverDragAnswer, id, serial, operation));
        }
      },
      "SendDragEvent", static_cast<uint32_t>(DRAG_OPERATION_NONE));
  std::shared_ptr<Engine> engine = GetEngine();
  // Cancelled drags, a missing engine or a finished browser are answered NONE at once without
  // reaching the page.
  if (cancelled || !engine || !IsValid()) {
    (*reply)(DRAG_OPERATION_NONE);
    return;
  }
  engine->SendDragEvent(id_, phase, event.x, event.y, input,
                        [reply](uint32_t operation) { (*reply)(operation); });
}

// The browser is looked up by id rather than held, so an answer arriving after it is unregistered
// is dropped.
void BrowserImpl::DeliverDragAnswer(BrowserId id, uint64_t serial, uint32_t operation) {
  CefRefPtr<BrowserImpl> browser = FromId(id);
  if (!browser) return;
  BrowserViewHooks* hooks;
  {
    MutexLock lock(&browser->mutex_);
    // A drag that left or dropped since is not answered any more.
    if (serial != browser->state_->drag_serial) return;
    hooks = browser->state_->hooks;
  }
  // The browser view's hooks and the render handler each get the cursor update when present.
  if (hooks) hooks->UpdateDragCursor(operation);
  if (CefRefPtr<CefRenderHandler> handler = browser->RenderHandler()) {
    handler->UpdateDragCursor(browser.get(),
                              static_cast<CefRenderHandler::DragOperation>(operation));
  }
}

}  // namespace cef_runtime

// extra_info is not used.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> /*extra_info*/,
                                   CefRefPtr<CefRequestContext> request_context) {
  // Windowed browsers live in browser views; a bare child window is not
  // offered.
  if (!windowInfo.windowless_rendering_enabled) return false;
  // True means the browser is registered; its Start, OnAfterCreated included, runs later on
  // TID_UI.
  return cef_runtime::BrowserImpl::CreateWindowless(client, url.ToString(), settings,
                                                    request_context) != nullptr;
}
