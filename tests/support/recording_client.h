// A browser client for tests of the browser layer: it records, in order,
// what the layer tells it ("OnLoadStart main https://a/"), answers
// requests with bodies the test sets, and lets the test decide navigation,
// close and drag questions.

#ifndef TESTS_SUPPORT_RECORDING_CLIENT_H_
#define TESTS_SUPPORT_RECORDING_CLIENT_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_client.h"

namespace lwv_test {

// Serves as client and every handler at once: each handler getter returns this, so one
// reference-counted object sees all callbacks for its browser. The settings in the first block are
// plain fields read by callbacks without mutex_, hence set before the browser exists and left
// alone after.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefResourceRequestHandler,
                        public CefRenderHandler,
                        public CefDragHandler,
                        public CefContextMenuHandler {
 public:
  RecordingClient();

  // ---- What the test sets (before the browser exists) ----
  // Bodies served for exact addresses (text/html, status 200).
  void Serve(const std::string& url, const std::string& body);
  // Asked for each navigation address in OnBeforeBrowse; true cancels it, and leaving it empty
  // lets all through.
  std::function<bool(const std::string& url)> cancel_navigation;
  // Answer given by DoClose; false lets closing proceed.
  bool do_close_result = false;
  // Returned from OnBeforePopup; true cancels every popup.
  bool cancel_popups = true;
  // Returned from OnDragEnter; true cancels the drag.
  bool cancel_drags = false;
  // Reported by GetViewRect as the view's bounds.
  CefRect view_rect = CefRect(0, 0, 320, 200);
  // Items added in OnBeforeContextMenu; `clear_menu` empties it first.
  bool clear_menu = false;
  // Pairs of command id and label.
  std::vector<std::pair<int, std::string>> menu_items;
  // Returned from OnContextMenuCommand; true marks the command handled.
  bool handle_commands = true;

  // ---- What happened ----
  std::vector<std::string> Events();
  // Exact, whole-line match against the recorded events, e.g. "OnLoadEnd main 200".
  bool Saw(const std::string& event);
  // Null before OnAfterCreated and again after OnBeforeClose.
  CefRefPtr<CefBrowser> browser();
  // Becomes true in OnBeforeClose and stays true.
  bool closed();
  // One OnPaint buffer, copied as width times height times four bytes.
  struct Paint {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
  };
  std::vector<Paint> Paints();
  // Each entry is the name followed by "from renderer" or "from browser" and the frame label.
  std::vector<std::string> Messages();  // names of process messages received
  // Public so a test can put its own markers among the events; it takes mutex_, so it must not be
  // called while that lock is held.
  void Record(const std::string& event);

  // CefClient
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  // Runs on TID_UI; records into Messages, not Events, and always claims the message.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  // Drops the stored browser and sets closed().
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;

  // CefDisplayHandler
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                        const CefString& message, const CefString& source, int line) override;

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool user_gesture,
                      bool is_redirect) override;
  // Checked to run on TID_IO; returns this so GetResourceHandler below decides every request.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool is_navigation, bool is_download, const CefString& request_initiator,
      bool& disable_default_handling) override;
  // Recorded with the termination status as a number, without a thread check.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 TerminationStatus status) override;

  // CefResourceRequestHandler
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

  // CefRenderHandler
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  // Copies each buffer into Paints; nothing goes to Events.
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override;
  // Recorded as "UpdateDragCursor <operation>".
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser, DragOperation operation) override;

  // CefDragHandler
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                   DragOperationsMask mask) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int command_id,
                            EventFlags event_flags) override;

 private:
  // Names a frame "main", "sub:" followed by its name, or "null", for event lines.
  static std::string FrameLabel(CefRefPtr<CefFrame> frame);

  // Guards events_, bodies_, browser_, closed_, paints_ and messages_, which callbacks on TID_UI
  // and TID_IO touch; the public settings above are not covered.
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Address to body, filled by Serve and read in GetResourceHandler.
  std::map<std::string, std::string> bodies_;
  CefRefPtr<CefBrowser> browser_;
  bool closed_ = false;
  std::vector<Paint> paints_;
  std::vector<std::string> messages_;
  // The object lives as long as CefRefPtr references to it, which each handler getter hands out.
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_RECORDING_CLIENT_H_
