// Answers /api/dialog on the shell's request host: shows a native folder
// picker, open dialog or save-as dialog and answers with the chosen path
// (plain text) or, for an open dialog with multiple selection, the chosen
// paths as JSON ({"paths":[...]}). Nothing chosen answers 204.
//
// The query gives mode ("directory", "open" or "saveas", any letter case),
// initial-path, dialog-title (both URL-decoded) and
// allow-multiple-selection; open and save-as may take file-type filters as
// JSON in a POST body ({"file_types":[{"name":N,"extensions":[E,...]}]},
// extensions without a dot), else the mode's defaults.
//
// The dialog is modal and runs on the browser's UI thread: HandleRequest
// (IO thread) checks the request and posts ShowDialog there, which resumes
// the browser when the dialog has closed. The two never run at once, so the
// fields pass between them without a lock. For automated tests the routing
// may answer the next request without a dialog: with a preset path, or as
// cancelled.
//
// One dialog at a time: a request that would show a dialog while another
// is starting or open is answered at once with 409 and the text "Another
// native dialog is starting or open" (and a log line), never queued.
//
// The handler shares the dialog manager with the client: a task posted
// while the main browser closes may run only when the shut-down drains the
// UI thread's queue, after the client has gone. By then the shut-down has
// ended dialogs, so such a task shows nothing and answers as cancelled.

#ifndef SHELL_CEF_OBJECTS_DIALOG_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_DIALOG_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_dialog_manager_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/file_type_filter.h"

namespace lwv_shell {

class DialogResourceHandler : public ResourceHandlerBase {
 public:
  enum Mode { kNone = 0, kDirectory = 1, kOpen = 2, kSaveAs = 3 };

  // Without file services every request answers 400. Without a dialog
  // manager nothing can be chosen (204) unless a preset answers.
  DialogResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
                        std::shared_ptr<FileDialogManagerBase> dialog_manager);

  // Before the request starts (the routing): answer with this path without
  // a dialog ...
  void SetPresetResultPath(const char* path);
  // ... or answer 204 without a dialog.
  void SetCancelled();

  // Reads the first filter entries of `text` that are valid into *filters;
  // true when at least one was added. Invalid entries are skipped with an
  // INFO line, text that is no such JSON gives an ERROR line.
  static bool ParseFileTypes(const std::string& text, std::vector<FileTypeFilter>* filters);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

  // The UI thread's task: shows the dialog (or takes the preset), sets the
  // answer and resumes the browser.
  void ShowDialog();

 protected:
  ~DialogResourceHandler() override = default;

  // Posts ShowDialog, holding a reference to the handler, to TID_UI. Tests
  // replace it to run the task where they choose.
  virtual void PostDialogTask();

 private:
  // The filters of an open or save-as request: the POST body's, else the
  // mode's defaults.
  void ReadFilters(CefRefPtr<CefRequest> request, bool is_post);
  void ShowDirectoryDialog();
  void ShowOpenDialog();
  void ShowSaveAsDialog();

  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  const std::shared_ptr<FileDialogManagerBase> dialog_manager_;
  int mode_ = kNone;
  std::string initial_path_;
  std::string dialog_title_;
  bool allow_multiple_selection_ = false;
  CefRefPtr<CefCallback> callback_;
  ResponseData response_;
  int status_ = 400;
  std::vector<FileTypeFilter> filters_;
  std::string preset_path_;
  bool cancelled_ = false;
  // This request holds the dialog manager's turn.
  bool reserved_ = false;

  IMPLEMENT_REFCOUNTING(DialogResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DIALOG_RESOURCE_HANDLER_H_
