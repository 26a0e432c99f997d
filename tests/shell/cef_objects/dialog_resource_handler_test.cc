// /api/dialog driven through the layer's request pipeline as the page calls
// it, with the shell's file dialogs answered by a stand-in for the dialog
// program: the three dialogs, their filters (from the request or the
// defaults), proposed names, titles, cancel, the presets of automation
// scripts, requests refused before any dialog, and a dialog task the
// shut-down runs after the client has let go of the dialogs.

#include "shell/cef_objects/dialog_resource_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "dialog_manager/dialog_manager.h"
#include "shell/core/json_utils.h"
#include "shell/core/main_window_holder.h"
#include "shell/linux/file_dialog_manager.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/stand_in_zenity.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::EncodeComponent;
using lwv_test::FetchedResource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The dialog manager's side of the seam, recording what the handler asks
// for: where an open dialog starts, and what a save-as dialog is told.
class RecordingDialogs : public FileDialogManagerBase {
 public:
  // Returns no paths, so the handler answers as cancelled; only the starting path matters to the
  // tests, and an empty one records as "open " with a trailing space.
  std::vector<std::string> ShowFileOpenDialog(const char* initial_path, const char* /*title*/,
                                              bool /*multiple*/,
                                              const std::vector<FileTypeFilter>&) override {
    calls.push_back(std::string("open ") + initial_path);
    return {};
  }
  // Joins the four facts with " | ", for example "saveas /d | page.html | folder | file".
  std::string ShowFileSaveAsDialog(const char* directory, const char* file_name,
                                   bool directory_exists, bool file_exists, const char* /*title*/,
                                   const std::vector<FileTypeFilter>&) override {
    calls.push_back(std::string("saveas ") + directory + " | " + file_name + " | " +
                    (directory_exists ? "folder" : "no folder") + " | " +
                    (file_exists ? "file" : "no file"));
    return {};
  }
  std::string ShowDirectoryPickerDialog(const char*, const char*) override { return {}; }

  std::vector<std::string> calls;
};

class DialogResourceHandlerTest : public ::testing::Test {
 protected:
  // Clears the main window kept in core, so each test starts with none set.
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    core::SetMainWindow(nullptr, 0);
    // A shut-down played earlier in this process ended dialogs.
    dialog_manager::AllowDialogsAgain();
  }

  // FetchWithUiLoop runs the UI loop while fetching, which the handler needs because it posts its
  // dialog as a task (see PostDialogTask below).
  FetchedResource Call(CefRefPtr<DialogResourceHandler> handler, const std::string& query,
                       const std::string& method = "GET", const std::string& body = "") {
    return lwv_test::FetchWithUiLoop(
        &runtime_, handler,
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/dialog", query), method, body));
  }
  // Makes a fresh handler for each call on the fixture's file services and dialogs, so a preset or
  // cancel on one handler never reaches another call.
  FetchedResource Call(const std::string& query, const std::string& method = "GET",
                       const std::string& body = "") {
    return Call(new DialogResourceHandler(files_, dialogs_), query, method, body);
  }

  lwv_test::ScopedCefRuntime runtime_;
  // zenity_ gives the next run the answer set by Answer or Cancel and records each run's arguments
  // for ArgumentsStartingWith.
  lwv_test::StandInZenity zenity_;
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
  // The real dialog manager, which runs the dialog program that zenity_ answers.
  std::shared_ptr<FileDialogManager> dialogs_{FileDialogManager::Create()};
};

TEST_F(DialogResourceHandlerTest, DialogsAnswerWithTheChosenPaths) {
  const std::string site = dir_.Join("site");
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> chosen;
    int status;
    const char* mime;
    std::string body;
  };
  // A single choice answers with the bare path as plain text; once several are allowed the answer
  // is a JSON "paths" array, even for one path, with quotes escaped. Mode and booleans match
  // ignoring case ("OPEN", "TRUE", "Directory").
  const std::vector<Case> cases = {
      {"open one file", "mode=open", {"/a/x.html"}, 200, "text/plain", "/a/x.html"},
      {"open several",
       "mode=OPEN&allow-multiple-selection=TRUE",
       {"/a/x.html", "/a/y \"b\".css"},
       200,
       "text/json",
       "{\"paths\":[\"/a/x.html\",\"/a/y \\\"b\\\".css\"]}"},
      {"several allowed, one chosen",
       "mode=open&allow-multiple-selection=true",
       {"/a/x.html"},
       200,
       "text/json",
       "{\"paths\":[\"/a/x.html\"]}"},
      {"save as",
       "mode=saveas&initial-path=" + EncodeComponent(site + "/page.html"),
       {site + "/other.html"},
       200,
       "text/plain",
       site + "/other.html"},
      {"folder", "mode=Directory&dialog-title=Pick%20a%20folder", {site}, 200, "text/plain", site},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets what the next run of the dialog program returns.
    zenity_.Answer(c.chosen);
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query), c.status, c.mime, c.body));
    EXPECT_TRUE(zenity_.Ran());
  }
  // Only the folder case asks for a title, so across all five runs just one --title argument
  // appears, with %20 decoded to a space.
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--title="), ElementsAre("--title=Pick a folder"));
  // Exactly one of the five runs was a folder picker.
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--directory"), SizeIs(1));
}

// A backslash is an ordinary byte of a file name: a downloaded file named
// "..\\.bashrc" must reach the page as itself, never as the file that
// name would give were the backslash a separator.
TEST_F(DialogResourceHandlerTest, SeveralChosenFilesReachThePageExactly) {
  const std::string downloads = dir_.Join("Downloads");
  ASSERT_EQ(mkdir(downloads.c_str(), 0755), 0);
  std::vector<std::string> chosen;
  // Each name holds a byte that could be misread: a backslash, a quote after a backslash, a tab or
  // a newline.
  for (const char* name : {"..\\x", "a\\\"b", "tab\tx", "nl\nx", "plain"}) {
    chosen.push_back(downloads + "/" + name);
    ASSERT_TRUE(lwv_test::WriteTextFile(chosen.back(), "x")) << name;
  }
  zenity_.Answer(chosen);
  FetchedResource result = Call("mode=open&allow-multiple-selection=true");
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("text/json", result.mime_type);
  core::json answer;
  ASSERT_TRUE(core::ParseJsonString(result.body.c_str(), &answer)) << result.body;
  ASSERT_TRUE(answer.is_object() && answer.size() == 1 && answer.contains("paths")) << result.body;
  // The answer is compared after parsing, so any escaping that parses back to the exact chosen
  // paths passes.
  EXPECT_EQ(core::json(chosen), answer["paths"]);
}

// A request while another dialog is starting or open (its turn taken here)
// is refused at once, saying why, and shows nothing; presets need no turn;
// once the turn is given back dialogs show again.
TEST_F(DialogResourceHandlerTest, ASecondDialogWhileOneIsPendingIsRefusedNotQueued) {
  // Takes the one dialog turn, so every request in the loop finds it taken.
  ASSERT_TRUE(dialogs_->TryReserveDialog());
  for (const char* query : {"mode=open", "mode=saveas&initial-path=%2Ftmp%2Fa.txt",
                            "mode=directory"}) {
    SCOPED_TRACE(query);
    lwv_test::ScopedLogCapture log;
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(query), 409, "text/plain",
                                      "Another native dialog is starting or open"));
    EXPECT_FALSE(zenity_.Ran());
    EXPECT_TRUE(log.Contains("Dialog request refused: Another native dialog is starting or open"));
  }
  // A preset handler answers even while the turn is held, since it shows no dialog.
  CefRefPtr<DialogResourceHandler> preset = new DialogResourceHandler(files_, dialogs_);
  preset->SetPresetResultPath("/preset/path");
  EXPECT_TRUE(lwv_test::IsApiAnswer(Call(preset, "mode=directory"), 200, "text/plain",
                                    "/preset/path"));
  // Gives the turn back; otherwise the requests below would also answer 409.
  dialogs_->ReleaseDialog();

  // A dialog's own turn ends with it.
  for (int i = 0; i < 2; ++i) {
    zenity_.Answer({"/a/x.html"});
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call("mode=open"), 200, "text/plain", "/a/x.html"));
  }
  // Succeeds only if neither dialog left the turn held.
  EXPECT_TRUE(dialogs_->TryReserveDialog());
}

TEST_F(DialogResourceHandlerTest, CancelledDialogsAnswer204) {
  for (const char* query : {"mode=open", "mode=open&allow-multiple-selection=true",
                            "mode=saveas&initial-path=%2Ftmp%2Fa.txt", "mode=directory"}) {
    SCOPED_TRACE(query);
    // A cancelled dialog answers 204 with an empty body in every mode, several files allowed or
    // not.
    zenity_.Cancel();
    FetchedResource result = Call(query);
    EXPECT_EQ(204, result.status);
    EXPECT_EQ("", result.body);
    EXPECT_TRUE(zenity_.Ran());
  }
}

TEST_F(DialogResourceHandlerTest, FiltersComeFromTheRequestOrTheDefaults) {
  const std::string folder = dir_.path();
  struct Case {
    const char* name;
    std::string query;
    std::string method;
    std::string body;
    std::vector<std::string> filters;  // the dialog's file filters, by name
  };
  // The order of the open dialog's default filters, as the dialog receives them.
  const std::vector<std::string> open_defaults = {"HTML Files",       "Cascading Style Sheets",
                                                  "Javascript Files", "XML files",
                                                  "JSON files",       "All files"};
  // Only a POST body is read, whatever the case of the method ("post" counts). "Images" survives
  // its blank and numeric extensions; a nameless entry, extensions given as a string and an empty
  // array are each dropped. For save-as, the filter comes from the proposed name's extension
  // ("html files"), followed by "All files"; with no extension only "All files" is given.
  const std::vector<Case> cases = {
      {"open defaults", "mode=open", "GET", "", open_defaults},
      {"the request's filters",
       "mode=open",
       "POST",
       "{\"file_types\":[{\"name\":\"Images\",\"extensions\":[\"png\",\"\",7,\"jpg\"]},"
       "{\"name\":\"\",\"extensions\":[\"x\"]},{\"name\":\"Bad\",\"extensions\":\"x\"},"
       "{\"name\":\"None\",\"extensions\":[]}]}",
       {"Images"}},
      {"no valid filter gives the defaults", "mode=open", "post",
       "{\"file_types\":[{\"name\":\"\",\"extensions\":[\"html\"]}]}", open_defaults},
      {"no JSON gives the defaults", "mode=open", "POST", "file_types", open_defaults},
      {"a GET body is not read", "mode=open", "GET", "{\"file_types\":[]}", open_defaults},
      {"save as an html file",
       "mode=saveas&initial-path=" + EncodeComponent(folder + "/page.html"),
       "GET",
       "",
       {"html files", "All files"}},
      {"save as without an extension",
       "mode=saveas&initial-path=" + EncodeComponent(folder + "/README"),
       "GET",
       "",
       {"All files"}},
      {"a dot in a folder name is no extension",
       "mode=saveas&initial-path=" + EncodeComponent(folder + "/v1.2/README"),
       "GET",
       "",
       {"All files"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zenity_.Answer({"/chosen"});
    EXPECT_EQ(200, Call(c.query, c.method, c.body).status);
    std::vector<std::string> names;
    // A filter's name is the text between the "--file-filter=" prefix and the first " | ".
    for (const std::string& filter : zenity_.ArgumentsStartingWith("--file-filter=")) {
      names.push_back(
          filter.substr(strlen("--file-filter="), filter.find(" | ") - strlen("--file-filter=")));
    }
    EXPECT_EQ(c.filters, names);
  }
  // The proposed name goes to the dialog.
  zenity_.Answer({"/chosen"});
  // The proposed name reaches the dialog whole, folder included, as --filename.
  Call("mode=saveas&initial-path=" + EncodeComponent(folder + "/page.html"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--filename="),
              ElementsAre("--filename=" + folder + "/page.html"));
}

TEST_F(DialogResourceHandlerTest, FilterEntriesThatCannotBeUsedAreLoggedAndSkipped) {
  lwv_test::ScopedLogCapture log;
  std::vector<FileTypeFilter> filters;
  // Returns false when no entry survives; each rejected entry is logged with its reason and the
  // entry written back as JSON with its keys sorted, so "extensions" comes before "name".
  EXPECT_FALSE(DialogResourceHandler::ParseFileTypes(
      "{\"file_types\":[{\"name\":\"\",\"extensions\":[\"x\"]},"
      "{\"name\":\"A\",\"extensions\":{}},{\"name\":\"B\",\"extensions\":[\"\"]}]}",
      &filters));
  EXPECT_TRUE(
      log.Contains("Ignoring invalid file extension entry. The entry's name must be a "
                   "non-empty string. \"{\"extensions\":[\"x\"],\"name\":\"\"}\""));
  EXPECT_TRUE(
      log.Contains("Ignoring invalid file extension entry. File extension array is not "
                   "properly formatted. \"{\"extensions\":{},\"name\":\"A\"}\""));
  // An array holding only a blank extension counts as empty, as entry "B" shows.
  EXPECT_TRUE(
      log.Contains("Ignoring invalid file extension entry. File extension array is "
                   "empty."));
  // A top-level array is not the expected object: the failure is logged and filters is left empty.
  EXPECT_FALSE(DialogResourceHandler::ParseFileTypes("[1]", &filters));
  EXPECT_TRUE(log.Contains("Dialog resource handler failed to parse file extension JSON"));
  EXPECT_THAT(filters, IsEmpty());

  // One usable entry makes the call succeed; its extensions keep their order.
  EXPECT_TRUE(DialogResourceHandler::ParseFileTypes(
      "{\"file_types\":[{\"name\":\"Pages\",\"extensions\":[\"html\",\"htm\"]}]}", &filters));
  ASSERT_THAT(filters, SizeIs(1));
  EXPECT_EQ("Pages", filters[0].name);
  EXPECT_THAT(filters[0].extensions, ElementsAre("html", "htm"));
}

TEST_F(DialogResourceHandlerTest, PresetsAnswerWithoutADialog) {
  struct Case {
    const char* name;
    std::string query;
    bool cancel;
    int status;
    const char* mime;
    std::string body;
  };
  // A preset path is shaped like a chosen one, wrapped in "paths" when several are allowed; a
  // cancel answers 204 even for mode=folder, which without a preset answers 400.
  const std::vector<Case> cases = {
      {"folder", "mode=directory", false, 200, "text/plain", "/preset/path"},
      {"save as", "mode=saveas", false, 200, "text/plain", "/preset/path"},
      {"open", "mode=open", false, 200, "text/plain", "/preset/path"},
      {"open several", "mode=open&allow-multiple-selection=true", false, 200, "text/json",
       "{\"paths\":[\"/preset/path\"]}"},
      {"cancel", "mode=open", true, 204, "text/plain", ""},
      {"cancel, whatever the mode", "mode=folder", true, 204, "text/plain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<DialogResourceHandler> handler = new DialogResourceHandler(files_, dialogs_);
    if (c.cancel) {
      handler->SetCancelled();
    } else {
      handler->SetPresetResultPath("/preset/path");
    }
    // An answer is queued so that any run of the dialog program would show in Ran.
    zenity_.Answer({"/from/the/dialog"});
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(handler, c.query), c.status, c.mime, c.body));
    EXPECT_FALSE(zenity_.Ran());
  }
}

TEST_F(DialogResourceHandlerTest, RequestsThatCannotShowADialogAnswerWithoutOne) {
  zenity_.Answer({"/x"});
  // An unknown mode, an empty query, a PUT request and missing file services all answer 400 before
  // any dialog.
  EXPECT_TRUE(lwv_test::IsApiAnswer(Call("mode=folder"), 400, "text/plain", ""));
  EXPECT_TRUE(lwv_test::IsApiAnswer(Call(""), 400, "text/plain", ""));
  EXPECT_TRUE(lwv_test::IsApiAnswer(Call("mode=open", "PUT"), 400, "text/plain", ""));
  EXPECT_TRUE(
      lwv_test::IsApiAnswer(Call(new DialogResourceHandler(nullptr, dialogs_), "mode=open"),
                            400, "text/plain", ""));
  EXPECT_FALSE(zenity_.Ran());
  // No dialog manager: nothing can be chosen.
  EXPECT_TRUE(lwv_test::IsApiAnswer(Call(new DialogResourceHandler(files_, nullptr), "mode=open"),
                                    204, "text/plain", ""));
}

TEST_F(DialogResourceHandlerTest, WhereTheDialogsStart) {
  // The file is written so that page.html exists while missing.html does not.
  ASSERT_TRUE(lwv_test::WriteTextFile(dir_.Join("page.html"), "<p>"));
  auto recording = std::make_shared<RecordingDialogs>();
  // The recording dialogs return nothing, so every answer is a cancel and only the recorded calls
  // are checked.
  const auto call = [&](const std::string& query) {
    Call(new DialogResourceHandler(files_, recording), query);
  };
  // An open dialog starts in the folder, or in a file's folder.
  call("mode=open&initial-path=" + EncodeComponent(dir_.path()));
  call("mode=open&initial-path=" + EncodeComponent(dir_.Join("page.html")));
  // A path that does not exist gives an open dialog no start, recorded as "open ".
  call("mode=open&initial-path=" + EncodeComponent(dir_.Join("missing.html")));
  // A save-as dialog is told the folder, the name and whether they exist.
  call("mode=saveas&initial-path=" + EncodeComponent(dir_.Join("page.html")));
  // The folder is split off even when it is missing, and both flags are false.
  call("mode=saveas&initial-path=" + EncodeComponent(dir_.Join("missing/new.html")));
  // A bare name with no folder gives an empty folder and an empty name.
  call("mode=saveas&initial-path=new.html");
  EXPECT_THAT(recording->calls,
              ElementsAre("open " + dir_.path(), "open " + dir_.path(), "open ",
                          "saveas " + dir_.path() + " | page.html | folder | file",
                          "saveas " + dir_.Join("missing") + " | new.html | no folder | no file",
                          "saveas  |  | no folder | no file"));
}

// The real dialogs, telling when they are destroyed.
class DialogsThatTellTheirEnd : public FileDialogManager {
 public:
  explicit DialogsThatTellTheirEnd(bool* destroyed) : destroyed_(destroyed) {}
  // Sets the flag when the last owner lets go, so the test can see who kept the manager alive.
  ~DialogsThatTellTheirEnd() override { *destroyed_ = true; }

 private:
  bool* const destroyed_;
};

// Keeps its dialog task for the test to run, as the UI thread's queue keeps
// a task posted behind the main browser's close until the shut-down drains
// it.
class HeldDialogHandler : public DialogResourceHandler {
 public:
  using DialogResourceHandler::DialogResourceHandler;
  bool posted = false;

 protected:
  ~HeldDialogHandler() override = default;
  // Only marks the task as posted; the test runs it itself through ShowDialog.
  void PostDialogTask() override { posted = true; }
};

// Counts how often the request is continued.
class ContinueCounter : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override {}
  int continued = 0;
  IMPLEMENT_REFCOUNTING(ContinueCounter);
};

// A dialog asked for while the main window closes runs only once the
// client, which owned the dialogs, has gone, and the shut-down has ended
// dialogs: the request still has its manager, shows nothing and answers as
// cancelled.
TEST_F(DialogResourceHandlerTest, ADialogLeftForTheShutDownKeepsItsManagerAndShowsNothing) {
  bool destroyed = false;
  auto dialogs = std::make_shared<DialogsThatTellTheirEnd>(&destroyed);
  CefRefPtr<HeldDialogHandler> handler = new HeldDialogHandler(files_, dialogs);
  CefRefPtr<ContinueCounter> callback = new ContinueCounter;
  zenity_.Answer({"/a/x.html"});
  bool handle_request = true;
  // Open takes the request but leaves handle_request false, so the answer comes later through
  // callback.
  EXPECT_TRUE(handler->Open(
      lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/dialog", "mode=open")), handle_request,
      callback));
  EXPECT_FALSE(handle_request);
  ASSERT_TRUE(handler->posted);

  // Drops the test's own reference, as the client letting go of the dialogs would; the handler
  // still holds the manager, so destroyed stays false.
  dialogs.reset();
  // Ends dialogs as the shut-down does before the held task runs.
  dialog_manager::CancelDialogsForShutdown();
  EXPECT_FALSE(destroyed);
  // Runs the held task: it continues the request once and runs no dialog program.
  handler->ShowDialog();
  EXPECT_EQ(1, callback->continued);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(204, response->GetStatus());
  // The answer has no body, so the length is zero.
  EXPECT_EQ(0, length);
  EXPECT_FALSE(zenity_.Ran());
  EXPECT_FALSE(destroyed);
  // Dropping the handler lets go of the last reference to the manager.
  handler = nullptr;
  EXPECT_TRUE(destroyed);
  // Allows dialogs again so later tests in this process can show them.
  dialog_manager::AllowDialogsAgain();
}

}  // namespace
}  // namespace lwv_shell
