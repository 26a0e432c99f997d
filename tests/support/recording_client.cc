/*
 * Implements every handler as one object: each callback turns its arguments into a short line
 * appended to events_ under mutex_, while process messages and paints go to their own lists.
 * Callbacks arrive on TID_UI or TID_IO, so every accessor copies state under the same lock. Record
 * takes mutex_, which is not recursive, so each method calls it, and EXPECT_THREAD, only while not
 * holding the lock.
 */
#include "tests/support/recording_client.h"

#include <algorithm>

#include "include/cef_task.h"
#include "tests/support/html_body_handler.h"

namespace lwv_test {

RecordingClient::RecordingClient() = default;

void RecordingClient::Serve(const std::string& url, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  bodies_[url] = body;
}

void RecordingClient::Record(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

std::vector<std::string> RecordingClient::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool RecordingClient::Saw(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(events_.begin(), events_.end(), event) != events_.end();
}

CefRefPtr<CefBrowser> RecordingClient::browser() {
  std::lock_guard<std::mutex> lock(mutex_);
  return browser_;
}

bool RecordingClient::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::vector<RecordingClient::Paint> RecordingClient::Paints() {
  std::lock_guard<std::mutex> lock(mutex_);
  return paints_;
}

std::vector<std::string> RecordingClient::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

// Example: a subframe named "ad" is labelled "sub:ad"; a null frame gives "null".
std::string RecordingClient::FrameLabel(CefRefPtr<CefFrame> frame) {
  if (!frame) return "null";
  return frame->IsMain() ? "main" : "sub:" + frame->GetName().ToString();
}

// Records "WRONG THREAD" plus the callback name when it runs off the expected thread, so a test
// finds the mismatch among the events.
#define EXPECT_THREAD(id, name) \
  if (!CefCurrentlyOn(id)) Record(std::string("WRONG THREAD ") + name)

bool RecordingClient::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                               CefProcessId source,
                                               CefRefPtr<CefProcessMessage> message) {
  EXPECT_THREAD(TID_UI, "OnProcessMessageReceived");
  std::lock_guard<std::mutex> lock(mutex_);
  // Example line: "Ping from renderer main"; any source other than PID_RENDERER is written as
  // browser.
  messages_.push_back(message->GetName().ToString() + " from " +
                      (source == PID_RENDERER ? "renderer " : "browser ") + FrameLabel(frame));
  // Returning true marks every message as handled.
  return true;
}

bool RecordingClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                    const CefString& target_url, const CefString&,
                                    WindowOpenDisposition, bool user_gesture,
                                    const CefPopupFeatures&, CefWindowInfo&,
                                    CefRefPtr<CefClient>&, CefBrowserSettings&,
                                    CefRefPtr<CefDictionaryValue>&, bool*) {
  EXPECT_THREAD(TID_UI, "OnBeforePopup");
  Record("OnBeforePopup " + FrameLabel(frame) + " " + target_url.ToString() +
         (user_gesture ? " gesture" : ""));
  // True, the default, cancels the popup after it has been recorded.
  return cancel_popups;
}

void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  EXPECT_THREAD(TID_UI, "OnAfterCreated");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the event is recorded, so a test that sees OnAfterCreated can already get the
    // browser.
    browser_ = browser;
  }
  Record("OnAfterCreated");
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser>) {
  EXPECT_THREAD(TID_UI, "DoClose");
  Record("DoClose");
  // False, the default, lets the close go ahead.
  return do_close_result;
}

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  EXPECT_THREAD(TID_UI, "OnBeforeClose");
  // The " valid" suffix shows whether the browser still reported itself valid at this point.
  Record(std::string("OnBeforeClose") + (browser->IsValid() ? " valid" : ""));
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  // Releases the reference, so browser() returns null from here on.
  browser_ = nullptr;
}

void RecordingClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack,
                                           bool canGoForward) {
  EXPECT_THREAD(TID_UI, "OnLoadingStateChange");
  Record(std::string("OnLoadingStateChange ") + (isLoading ? "loading" : "done") +
         (canGoBack ? " back" : "") + (canGoForward ? " forward" : ""));
}

void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                  TransitionType) {
  EXPECT_THREAD(TID_UI, "OnLoadStart");
  // Reads the frame's URL directly, so this expects a non-null frame.
  Record("OnLoadStart " + FrameLabel(frame) + " " + frame->GetURL().ToString());
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                int httpStatusCode) {
  EXPECT_THREAD(TID_UI, "OnLoadEnd");
  Record("OnLoadEnd " + FrameLabel(frame) + " " + std::to_string(httpStatusCode));
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                  ErrorCode errorCode, const CefString&,
                                  const CefString& failedUrl) {
  EXPECT_THREAD(TID_UI, "OnLoadError");
  Record("OnLoadError " + FrameLabel(frame) + " " + std::to_string(errorCode) + " " +
         failedUrl.ToString());
}

void RecordingClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                      const CefString& url) {
  EXPECT_THREAD(TID_UI, "OnAddressChange");
  Record("OnAddressChange " + FrameLabel(frame) + " " + url.ToString());
}

void RecordingClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  // No thread check here, nor in OnConsoleMessage and OnRenderProcessTerminated.
  Record("OnTitleChange " + title.ToString());
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t,
                                       const CefString& message, const CefString&, int) {
  Record("OnConsoleMessage " + message.ToString());
  // True keeps the message from also being written to the console log.
  return true;
}

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, bool user_gesture,
                                     bool is_redirect) {
  EXPECT_THREAD(TID_UI, "OnBeforeBrowse");
  const std::string url = request->GetURL().ToString();
  Record("OnBeforeBrowse " + FrameLabel(frame) + " " + url + (user_gesture ? " gesture" : "") +
         (is_redirect ? " redirect" : "") + (request->IsReadOnly() ? "" : " WRITABLE"));
  // An unset cancel_navigation lets every navigation proceed; otherwise its answer for the address
  // decides, true cancelling.
  return cancel_navigation && cancel_navigation(url);
}

CefRefPtr<CefResourceRequestHandler> RecordingClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool is_navigation, bool, const CefString&, bool&) {
  // Expected on TID_IO, unlike the other checked callbacks; returning this routes every request on
  // to GetResourceHandler.
  EXPECT_THREAD(TID_IO, "GetResourceRequestHandler");
  Record("GetResourceRequestHandler " + FrameLabel(frame) + " " + request->GetURL().ToString() +
         (is_navigation ? " navigation" : ""));
  return this;
}

void RecordingClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus status) {
  Record("OnRenderProcessTerminated " + std::to_string(status));
}

CefRefPtr<CefResourceHandler> RecordingClient::GetResourceHandler(CefRefPtr<CefBrowser>,
                                                                  CefRefPtr<CefFrame>,
                                                                  CefRefPtr<CefRequest> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only exact address matches are served; nullptr leaves the request to default handling, and
  // nothing is recorded either way.
  auto found = bodies_.find(request->GetURL().ToString());
  if (found == bodies_.end()) return nullptr;
  return new HtmlBodyHandler(found->second);
}

void RecordingClient::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  EXPECT_THREAD(TID_UI, "GetViewRect");
  Record("GetViewRect");
  // 320 by 200 unless the test changed view_rect.
  rect = view_rect;
}

void RecordingClient::OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&,
                              const void* buffer, int width, int height) {
  EXPECT_THREAD(TID_UI, "OnPaint");
  Paint paint;
  paint.width = width;
  paint.height = height;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // Four bytes per pixel; the size_t cast keeps width times height from overflowing int, e.g. 320
  // by 200 copies 256000 bytes. The copy is made before the lock is taken.
  paint.pixels.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
  std::lock_guard<std::mutex> lock(mutex_);
  paints_.push_back(std::move(paint));
}

void RecordingClient::UpdateDragCursor(CefRefPtr<CefBrowser>, DragOperation operation) {
  EXPECT_THREAD(TID_UI, "UpdateDragCursor");
  Record("UpdateDragCursor " + std::to_string(operation));
}

bool RecordingClient::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData,
                                  DragOperationsMask) {
  EXPECT_THREAD(TID_UI, "OnDragEnter");
  std::vector<CefString> paths;
  // Paths are appended space-separated, so "OnDragEnter" alone means the drag carried no files.
  dragData->GetFilePaths(paths);
  std::string text = "OnDragEnter";
  for (const CefString& path : paths) text += " " + path.ToString();
  Record(text);
  // Returning true cancels the drag; false by default.
  return cancel_drags;
}

void RecordingClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                          CefRefPtr<CefContextMenuParams> params,
                                          CefRefPtr<CefMenuModel> model) {
  EXPECT_THREAD(TID_UI, "OnBeforeContextMenu");
  // The item count is taken before the menu is changed below.
  Record("OnBeforeContextMenu " + std::to_string(params->GetXCoord()) + "," +
         std::to_string(params->GetYCoord()) + " items " + std::to_string(model->GetCount()));
  if (clear_menu) model->Clear();
  // Added in order after the optional clear, with the ids and labels the test set.
  for (auto& item : menu_items) model->AddItem(item.first, item.second);
}

bool RecordingClient::OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                           CefRefPtr<CefContextMenuParams>, int command_id,
                                           EventFlags) {
  EXPECT_THREAD(TID_UI, "OnContextMenuCommand");
  Record("OnContextMenuCommand " + std::to_string(command_id));
  // True, the default, reports every command as handled.
  return handle_commands;
}

}  // namespace lwv_test
