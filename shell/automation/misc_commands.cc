#include "shell/automation/misc_commands.h"

#include <memory>
#include <string>
#include <vector>

#include "shell/automation/automation.h"
#include "shell/automation/browser_actions.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/utils.h"
#include "shell/linux/screen_capture.h"

namespace lwv_shell {
namespace automation {
namespace {

// The pause between the items of a SelectMenuItem, while a menu opens.
constexpr int kMenuItemPauseMs = 500;

// The markup that differs between two saves of the same document: the
// generator tag with the application's version, the data version and the
// content digest. Removed in this order.
const struct {
  const char* start;
  const char* end;
} kVolatileMarkup[] = {
    {"<meta name=\"generator\" content=\"Vorlax Lumen Weave", "\">"},
    {"data-version=\"", "\""},
    {"<meta name=\"ZRK\" content=\"", "\""},
};

// The text without one leading and one trailing double quote.
std::string WithoutEnclosingQuotes(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

// The one path argument of CreateDirectory, SetNextDialogPath and
// SaveScreenshot.
bool ParsePathArgument(const char* arguments, std::string* path) {
  *path = WithoutEnclosingQuotes(arguments ? arguments : "");
  return !path->empty();
}

// The whole file; false for a file that cannot be read or is empty.
bool ReadWholeFile(file_io::FileIOManagerBase* files, const std::string& path,
                   std::string* content) {
  char* data = nullptr;
  int length = 0;
  const bool read = files->ReadFile(path.c_str(), &data, &length);
  std::unique_ptr<char[]> owned(data);
  if (!read || !data || length <= 0) return false;
  content->assign(data, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool Sleep::ParseArguments(const char* arguments) {
  int ms = 0;
  if (!ParseInteger(arguments, &ms) || ms < 0) return false;
  mutable_actions()->emplace_back(new SleepAction(ms));
  return true;
}

bool SelectMenuItem::ParseArguments(const char* arguments) {
  std::vector<std::string> pieces;
  core::SplitString(arguments, '|', &pieces);
  if (pieces.empty()) return false;
  BrowserActionList actions;
  for (const std::string& piece : pieces) {
    std::string id;
    if (!ParseControlId(piece, &id)) return false;
    if (!actions.empty()) actions.emplace_back(new SleepAction(kMenuItemPauseMs));
    // A press opens the menu or picks the item; the pointer is not moved
    // there first, so a hover elsewhere cannot close an open menu.
    std::unique_ptr<MouseClickAction> press(new MouseClickAction(
        id, kControlCentre, kControlCentre, LWV_MOUSE_LEFT, MouseClickAction::kPress, 1, 0));
    press->SetMoveFirst(false);
    actions.push_back(std::move(press));
  }
  for (std::unique_ptr<BrowserActionBase>& action : actions) {
    mutable_actions()->push_back(std::move(action));
  }
  return true;
}

bool CompareFiles::ParseArguments(const char* arguments) {
  std::vector<std::string> pieces;
  core::SplitString(arguments, ',', &pieces);
  if (pieces.size() != 2) return false;
  core::TrimString(&pieces[1], true, false, " ");
  const std::string known_good = WithoutEnclosingQuotes(pieces[0]);
  const std::string test = WithoutEnclosingQuotes(pieces[1]);
  if (known_good.empty() || test.empty()) return false;
  known_good_path_ = known_good;
  test_path_ = test;
  return true;
}

bool CompareFiles::Run(CefRefPtr<cef_objects::SkarnCefClient> client) {
  CefRefPtr<file_io::FileIOManagerBase> files = client ? client->GetFileIOManager() : nullptr;
  if (!files) return false;
  if (!files->FileExists(test_path_.c_str())) {
    LOG(ERROR) << kAutomationLogPrefix << "CompareFiles failed. The specified test file "
               << test_path_ << " does not exist";
    return false;
  }
  if (!files->FileExists(known_good_path_.c_str())) return CreateKnownGoodFile(files.get());

  std::string known_good;
  std::string test;
  if (!ReadWholeFile(files.get(), known_good_path_, &known_good) ||
      !ReadWholeFile(files.get(), test_path_, &test)) {
    return false;
  }
  // Text read up to a NUL would let two binary files (images) that differ
  // after their first zero byte pass as equal: those compare whole.
  const bool binary =
      known_good.find('\0') != std::string::npos || test.find('\0') != std::string::npos;
  if (!binary) {
    NormalizeDocumentText(&known_good);
    NormalizeDocumentText(&test);
  }
  if (known_good == test) return true;
  LOG(ERROR) << kAutomationLogPrefix << "CompareFiles failed. The documents do not "
             << "match - known_good_file:" << known_good_path_ << " test_file:" << test_path_;
  return false;
}

bool CompareFiles::CreateKnownGoodFile(file_io::FileIOManagerBase* files) {
  const size_t slash = known_good_path_.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = known_good_path_.substr(0, slash);
  if (!files->DirectoryExists(folder.c_str()) && !files->CreateDirectory(folder.c_str())) {
    return false;
  }
  if (!files->CopyFile(test_path_.c_str(), known_good_path_.c_str(), true)) {
    LOG(ERROR) << kAutomationLogPrefix << "CompareFiles failed. The known good file "
               << known_good_path_ << " could not be created.";
    return false;
  }
  LOG(INFO) << kAutomationLogPrefix << "Known good file created by CompareFiles."
            << "File: " << known_good_path_;
  return true;
}

bool OnePathCommand::ParseArguments(const char* arguments) {
  return ParsePathArgument(arguments, &path_);
}

bool CreateDirectory::Run(CefRefPtr<cef_objects::SkarnCefClient> client) {
  CefRefPtr<file_io::FileIOManagerBase> files = client ? client->GetFileIOManager() : nullptr;
  if (!files) return false;
  return files->DirectoryExists(path_.c_str()) || files->CreateDirectory(path_.c_str());
}

bool SetNextDialogPath::Run(CefRefPtr<cef_objects::SkarnCefClient> client) {
  if (!client) return false;
  client->SetNextDialogPath(path_.c_str());
  return true;
}

bool CancelNextDialog::ParseArguments(const char* /*arguments*/) { return true; }

bool CancelNextDialog::Run(CefRefPtr<cef_objects::SkarnCefClient> client) {
  if (!client) return false;
  client->CancelNextDialog();
  return true;
}

bool SaveScreenshot::Run(CefRefPtr<cef_objects::SkarnCefClient> /*client*/) {
  const unsigned long window = core::GetMainWindowHolder()->native_handle();
  if (window == 0) return false;
  CefRefPtr<ScreenCaptureBase> capture(new ScreenCapture());
  bool saved = false;
  if (capture->Initialize()) saved = capture->TakeScreenshot(window, path_.c_str());
  capture->Shutdown();
  return saved;
}

void NormalizeDocumentText(std::string* text) {
  core::RemoveChar(text, '\r');
  core::RemoveChar(text, '\n');
  for (const auto& markup : kVolatileMarkup) {
    RemoveDelimitedSpans(text, markup.start, markup.end);
  }
}

void RemoveDelimitedSpans(std::string* text, const std::string& start, const std::string& end) {
  if (!text || text->empty() || start.empty() || end.empty()) return;
  // The kept text is copied once into a new string: erasing each span in
  // place would move the rest of the document for every span, which takes
  // minutes on a large saved document.
  std::string kept;
  size_t from = 0;
  for (;;) {
    const size_t open = text->find(start, from);
    if (open == std::string::npos) break;
    // Every later start marker lies after this one, so when no end marker
    // follows this start, none follows any other: nothing more can go.
    const size_t close = text->find(end, open + start.size());
    if (close == std::string::npos) break;
    if (from == 0) kept.reserve(text->size());
    kept.append(*text, from, open - from);
    from = close + end.size();
  }
  if (from == 0) return;
  kept.append(*text, from, std::string::npos);
  text->swap(kept);
}

}  // namespace automation
}  // namespace lwv_shell
