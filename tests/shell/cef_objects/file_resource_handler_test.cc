// /api/file (every method but read) driven through the layer's request
// pipeline on real folders, as the page calls it: queries and operations
// with their status codes, MIME types and bodies, HEAD, the desktop trash
// (checked with trash-list), zip archives (checked with unzip -t), hostile
// archives, and the answer to an unzip with many failed entries.

#include "shell/cef_objects/file_resource_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/core/json_utils.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/file_facts.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_zip.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_user_folders.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::EncodeComponent;
using lwv_test::FetchedResource;
using lwv_test::ReadTextFile;
using lwv_test::WriteTextFile;

constexpr time_t kModified = 1500000000;

class FileResourceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_.initialized()); }

  // Path names a file under this test's own temporary work folder, so no test sees the files of
  // another.
  std::string Path(const std::string& relative) const { return work_.Join(relative); }
  // P gives the absolute path as one percent-encoded query value, so characters such as spaces,
  // '%' or '&' in a name stay inside the value.
  std::string P(const std::string& relative) const { return EncodeComponent(Path(relative)); }

  // The handler gets files_ unless a test passes its own file services, and it runs in normal mode
  // unless a test passes another mode.
  FetchedResource Call(const std::string& query, const std::string& body = "",
                       const std::string& method = "", int mode = APP_MODE_NORMAL,
                       CefRefPtr<file_io::FileIOManagerBase> files = nullptr) {
    // An explicit method wins; otherwise an empty body means GET and any body means POST. A POST
    // with an empty body therefore has to pass "POST" itself, as the invalid zip cases do.
    const std::string http_method = !method.empty() ? method : body.empty() ? "GET" : "POST";
    // Each call builds a new handler, so no state carries from one request to the next inside the
    // handler.
    return lwv_test::FetchResource(
        new FileResourceHandler(files ? files : files_, mode),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/file", query), http_method, body));
  }

  // The answer of unzipping `archive` into `folder`; *answer is its JSON.
  FetchedResource Unzip(const std::string& archive, const std::string& folder, core::json* answer) {
    // Both paths are encoded as whole values, because they are absolute paths with '/' in them.
    FetchedResource result = Call("method=unzip&source-file=" + EncodeComponent(archive) +
                                  "&dest-file=" + EncodeComponent(folder));
    // When the body is not JSON, *answer is reset to an empty value, so a caller's is_object()
    // check fails instead of reading what an earlier call left.
    if (!core::ParseJsonString(result.body.c_str(), answer)) *answer = core::json();
    return result;
  }

  // A zip request holding the entries, each {sourceType, sourceValue,
  // destinationName}.
  static std::string ZipRequest(const std::vector<std::vector<std::string>>& entries) {
    // Each entry must hold at least three strings, since entry[0], entry[1] and entry[2] are read
    // without a size check.
    core::json request = {{"entries", core::json::array()}};
    for (const std::vector<std::string>& entry : entries) {
      request["entries"].push_back(
          {{"sourceType", entry[0]}, {"sourceValue", entry[1]}, {"destinationName", entry[2]}});
    }
    // The serialized request becomes the POST body of a zip call.
    return core::JsonToString(request);
  }

  // runtime_ is declared first, so it is built before the other members and torn down after them.
  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedTempDir work_;
  // user_ gives each test its own user folders, and with them its own trash, which user_.trash()
  // and TrashListShows look at.
  lwv_test::ScopedUserFolders user_;
  // Shared by every Call that passes no file services of its own.
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
};

TEST_F(FileResourceHandlerTest, QueriesAndOperationsAnswerWithTheirStatus) {
  ASSERT_TRUE(WriteTextFile(Path("a.txt"), "alpha"));
  ASSERT_TRUE(WriteTextFile(Path("same.txt"), "alpha"));
  ASSERT_TRUE(WriteTextFile(Path("b.txt"), "beta"));
  ASSERT_TRUE(WriteTextFile(Path("locked.txt"), "l"));
  // Mode 0444 makes locked.txt read-only, so the writable query answers 204 for it.
  ASSERT_EQ(chmod(Path("locked.txt").c_str(), 0444), 0);
  // The target "a.txt" is relative, so it resolves inside the work folder next to link.txt.
  ASSERT_EQ(symlink("a.txt", Path("link.txt").c_str()), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  // This fixed time is what the "times" case expects back as the decimal text of modifiedDate.
  ASSERT_TRUE(lwv_test::SetModificationTime(Path("a.txt"), kModified));
  // Files of the operations that change them, one each, so that no case
  // depends on what another did.
  ASSERT_TRUE(WriteTextFile(Path("save.txt"), "old words"));
  // Each of these files is changed by one case only: save.txt by save, overwritten.txt by the
  // overwriting copy, stay.txt by the refused rename, from.txt by rename and doomed.txt by delete.
  ASSERT_TRUE(WriteTextFile(Path("overwritten.txt"), "old"));
  ASSERT_TRUE(WriteTextFile(Path("stay.txt"), "stay"));
  ASSERT_TRUE(WriteTextFile(Path("from.txt"), "moving words"));
  ASSERT_TRUE(WriteTextFile(Path("doomed.txt"), "doomed"));

  struct Case {
    std::string name;
    std::string query;
    std::string body;  // POST when not empty
    int status;
    // An empty string is expected for the 501 answers, which carry no MIME type.
    const char* mime;
    // The exact body expected; "" means an empty body.
    std::string answer;
    std::function<bool()> after;  // null: nothing more to check
  };
  // The cases run in order against one work folder. For yes/no queries a yes answers 200 and a no
  // answers 204. The create and save cases report their outcome in the body, with a status that
  // depends only on the method, so creating in a missing folder still answers 201 with success
  // false.
  const std::vector<Case> cases = {
      {"no query", "", "", 501, "", "", nullptr},
      {"read belongs to another handler", "method=read&file=" + P("a.txt"), "", 501, "", "",
       nullptr},
      {"unknown method", "method=touch&file=" + P("a.txt"), "", 501, "", "", nullptr},
      {"exists", "method=EXISTS&file=" + P("a.txt"), "", 200, "text/json", "", nullptr},
      {"exists: missing", "method=exists&file=" + P("missing"), "", 204, "text/json", "", nullptr},
      {"exists: a folder", "method=exists&file=" + P("folder"), "", 204, "text/json", "", nullptr},
      {"writable", "method=writable&file=" + P("a.txt"), "", 200, "text/json", "", nullptr},
      {"writable: read-only", "method=writable&file=" + P("locked.txt"), "", 204, "text/json", "",
       nullptr},
      {"isSymlink", "method=issymlink&file=" + P("link.txt"), "", 200, "text/json", "", nullptr},
      {"isSymlink: a file", "method=isSymlink&file=" + P("a.txt"), "", 204, "text/json", "",
       nullptr},
      {"times", "method=times&file=" + P("a.txt"), "", 204, "text/json",
       "{\"creationDate\":\"" + lwv_test::ChangeTimeText(Path("a.txt")) + "\",\"modifiedDate\":\"" +
           std::to_string(kModified) + "\"}",
       nullptr},
      {"times: missing", "method=times&file=" + P("missing"), "", 404, "text/json", "", nullptr},
      {"size", "method=size&file=" + P("a.txt"), "", 204, "text/json", "{\"size\":\"5\"}", nullptr},
      {"size: missing", "method=size&file=" + P("missing"), "", 404, "text/json", "", nullptr},
      {"create: exists", "method=create&file=" + P("a.txt"), "new", 400, "text/json", "",
       [&] { return ReadTextFile(Path("a.txt")) == "alpha"; }},
      {"create with content", "method=create&file=" + P("new.txt"), "first words", 201, "text/json",
       "{\"success\":true}", [&] { return ReadTextFile(Path("new.txt")) == "first words"; }},
      {"create empty", "method=create&file=" + P("empty.txt"), "", 201, "text/json",
       "{\"success\":true}", [&] { return lwv_test::PathExists(Path("empty.txt")); }},
      {"create in a missing folder", "method=create&file=" + P("nowhere/x.txt"), "", 201,
       "text/json", "{\"success\":false}", nullptr},
      {"save: missing creates nothing", "method=save&file=" + P("unsaved.txt"), "text", 404,
       "text/json", "", [&] { return !lwv_test::PathExists(Path("unsaved.txt")); }},
      {"save", "method=save&file=" + P("save.txt"), "second words", 204, "text/json",
       "{\"success\":true}", [&] { return ReadTextFile(Path("save.txt")) == "second words"; }},
      {"compare: equal", "method=compare&file1=" + P("a.txt") + "&file2=" + P("same.txt"), "", 204,
       "text/json", "{\"success\":true}", nullptr},
      {"compare: different", "method=compare&file1=" + P("a.txt") + "&file2=" + P("b.txt"), "", 204,
       "text/json", "{\"success\":false}", nullptr},
      {"compare: missing", "method=compare&file1=" + P("a.txt") + "&file2=" + P("missing"), "", 404,
       "text/json", "", nullptr},
      {"copy: missing source",
       "method=copy&source-file=" + P("missing") + "&dest-file=" + P("c.txt"), "", 404, "text/json",
       "", nullptr},
      {"copy: no destination", "method=copy&source-file=" + P("a.txt"), "", 400, "text/json", "",
       nullptr},
      {"copy onto an existing file",
       "method=copy&source-file=" + P("a.txt") + "&dest-file=" + P("b.txt"), "", 400, "text/json",
       "", [&] { return ReadTextFile(Path("b.txt")) == "beta"; }},
      {"copy with overwrite in any letter case",
       "method=copy&source-file=" + P("a.txt") + "&dest-file=" + P("overwritten.txt") +
           "&overwrite=TRUE",
       "", 204, "text/json", "{\"success\":true}",
       [&] { return ReadTextFile(Path("overwritten.txt")) == "alpha"; }},
      {"rename onto an existing file",
       "method=rename&source-file=" + P("stay.txt") + "&dest-file=" + P("b.txt"), "", 400,
       "text/json", "", [&] { return ReadTextFile(Path("stay.txt")) == "stay"; }},
      {"rename", "method=rename&source-file=" + P("from.txt") + "&dest-file=" + P("renamed.txt"),
       "", 204, "text/json", "{\"success\":true}",
       [&] {
         return !lwv_test::PathExists(Path("from.txt")) &&
                ReadTextFile(Path("renamed.txt")) == "moving words";
       }},
      {"rename: missing", "method=rename&source-file=" + P("missing") + "&dest-file=" + P("x"), "",
       404, "text/json", "", nullptr},
      {"delete for good", "method=delete&file=" + P("doomed.txt") + "&move-to-trash=false", "",
       204, "text/json", "{\"success\":true}",
       [&] {
         // Deleting with move-to-trash=false must not even create the trash folder.
         return !lwv_test::PathExists(Path("doomed.txt")) && !lwv_test::PathExists(user_.trash());
       }},
      {"delete: missing", "method=delete&file=" + P("missing"), "", 404, "text/json", "",
       nullptr},
  };
  // EXPECT rather than ASSERT keeps the loop going, so one failing case does not hide the ones
  // after it.
  for (const Case& c : cases) {
    // Each failure message carries the name of its case.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query, c.body), c.status, c.mime, c.answer));
    if (c.after) {
      // The after check runs even when the answer was wrong, so a side effect is still reported.
      EXPECT_TRUE(c.after());
    }
  }
}

// A body is written only when every part of it was read: a part that
// names a missing file or a folder, or that the engine could not get (an
// empty element), leaves the file as it was and answers false. An empty
// body is a real one: saving it empties the file.
TEST_F(FileResourceHandlerTest, SaveAndCreateWriteOnlyABodyReadWhole) {
  ASSERT_TRUE(WriteTextFile(Path("part.txt"), "from a file"));
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  // Builds a part that holds its bytes in memory.
  const auto bytes = [](const std::string& text) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(text.size(), text.data());
    return element;
  };
  // Builds a part that only names a file, which the handler has to read itself; a missing path or
  // a folder makes that read fail.
  const auto file = [](const std::string& path) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToFile(path);
    return element;
  };
  struct Case {
    std::string name;
    std::string method;  // save (of "target", holding "old words") or create (of "target")
    std::vector<CefRefPtr<CefPostDataElement>> body;
    bool success;
    const char* after;  // the target's content; null: no target
  };
  // "an empty body" sends one empty bytes part, which is a real body, while
  // CefPostDataElement::Create() left unset is a part with no content at all.
  const std::vector<Case> cases = {
      {"save: bytes", "save", {bytes("new "), bytes("words")}, true, "new words"},
      {"save: a file part", "save", {bytes("<"), file(Path("part.txt"))}, true, "<from a file"},
      {"save: an empty body", "save", {bytes("")}, true, ""},
      {"save: a missing file part", "save", {bytes("new"), file(Path("missing"))}, false,
       "old words"},
      {"save: a folder part", "save", {file(Path("folder"))}, false, "old words"},
      {"save: a part the engine could not get", "save", {CefPostDataElement::Create()}, false,
       "old words"},
      {"create: a part the engine could not get", "create",
       {bytes("new"), CefPostDataElement::Create()}, false, nullptr},
      {"create: a missing file part", "create", {file(Path("missing"))}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One target path for every case, reset before each case so no case sees what the last one
    // wrote.
    const std::string target = Path("target");
    // Removes what an earlier case left; when no file is there the failure is ignored.
    unlink(target.c_str());
    if (c.method == "save") {
      // Only save needs an existing file, since a save of a missing file answers 404.
      ASSERT_TRUE(WriteTextFile(target, "old words"));
    }
    // The request starts as a POST without a body, and the parts are attached just below.
    CefRefPtr<CefRequest> request = lwv_test::MakeApiRequest(
        lwv_test::ApiUrl("/api/file", "method=" + c.method + "&file=" + P("target")), "POST");
    CefRefPtr<CefPostData> post = CefPostData::Create();
    for (const auto& element : c.body) post->AddElement(element);
    request->SetPostData(post);
    const FetchedResource result =
        lwv_test::FetchResource(new FileResourceHandler(files_, APP_MODE_NORMAL), request);
    // The status depends only on the method (204 for save, 201 for create), whatever the outcome;
    // only the body tells whether the write happened.
    EXPECT_TRUE(lwv_test::IsApiAnswer(result, c.method == "save" ? 204 : 201, "text/json",
                                      c.success ? "{\"success\":true}" : "{\"success\":false}"));
    if (c.after) {
      EXPECT_EQ(c.after, ReadTextFile(target));
    } else {
      // A create that failed must leave no file behind, not even an empty one.
      EXPECT_FALSE(lwv_test::PathExists(target));
    }
  }
}

TEST_F(FileResourceHandlerTest, HeadRunsTheOperationWithoutABody) {
  ASSERT_TRUE(WriteTextFile(Path("a.txt"), "alpha"));
  // HEAD is passed explicitly, because an empty body would otherwise make the call a GET.
  FetchedResource size = Call("method=size&file=" + P("a.txt"), "", "HEAD");
  EXPECT_EQ(204, size.status);
  EXPECT_EQ("text/json", size.mime_type);
  // A HEAD answer declares no content length, not just an empty body.
  EXPECT_EQ(0, size.response_length);
  EXPECT_EQ("", size.body);
  EXPECT_TRUE(lwv_test::HasStandardHeaders(size));

  // The lower-case "head" is treated as HEAD too, and the copy still runs, as the check of
  // copy.txt shows.
  FetchedResource copy =
      Call("method=copy&source-file=" + P("a.txt") + "&dest-file=" + P("copy.txt"), "", "head");
  EXPECT_EQ(204, copy.status);
  EXPECT_EQ("", copy.body);
  EXPECT_EQ("alpha", ReadTextFile(Path("copy.txt")));
}

TEST_F(FileResourceHandlerTest, WithoutFileServicesEveryMethodAnswers500) {
  // Without file services the answer is 500, with no MIME type and no body.
  FetchedResource result = lwv_test::FetchResource(
      new FileResourceHandler(nullptr, APP_MODE_NORMAL),
      lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/file", "method=exists&file=%2Ftmp")));
  EXPECT_EQ(500, result.status);
  EXPECT_EQ("", result.mime_type);
  EXPECT_EQ("", result.body);
}

TEST_F(FileResourceHandlerTest, DeletedFilesAreListedByTheTrashTools) {
  // Without move-to-trash, and with a value that is no boolean.
  for (const char* option : {"", "&move-to-trash=maybe"}) {
    SCOPED_TRACE(option);
    // The option text becomes part of the file name, so each pass deletes a different file. The
    // second name also contains '&' and '%', which the encoded path must carry intact.
    const std::string file = Path(std::string("draft 50% done") + option + ".html");
    ASSERT_TRUE(WriteTextFile(file, "<p>draft</p>"));
    // Without move-to-trash, or with a value that is neither true nor false, the file goes to the
    // trash and is not deleted for good.
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call("method=delete&file=" + EncodeComponent(file) + option),
                                      204, "text/json", "{\"success\":true}"));
    // The file is gone from its folder, and the next line checks that the trash lists it.
    EXPECT_FALSE(lwv_test::PathExists(file));
    EXPECT_TRUE(user_.TrashListShows(file));
  }
}

TEST_F(FileResourceHandlerTest, ZipWritesAnArchiveTheZipToolsAccept) {
  ASSERT_TRUE(WriteTextFile(Path("style.css"), "body { color: red; }"));
  const std::string archive = Path("site.zip");
  // One entry comes from a string and one from a file; the file entry's name uses a backslash and
  // the string entry's name has a leading slash.
  FetchedResource result = Call("method=zip&file=" + EncodeComponent(archive),
                                ZipRequest({{"string", "<p>index</p>", "/index.html"},
                                            {"file", Path("style.css"), "css\\style.css"}}));
  EXPECT_EQ(204, result.status);
  EXPECT_EQ("text/json", result.mime_type);
  core::json answer;
  ASSERT_TRUE(core::ParseJsonString(result.body.c_str(), &answer)) << result.body;
  EXPECT_EQ("true", answer["success"]);
  // rawSize is the sum of the entry contents: 12 bytes of "<p>index</p>" plus 20 bytes of the CSS
  // text gives 32.
  EXPECT_EQ("32", answer["rawSize"]);
  EXPECT_EQ("2", answer["fileCount"]);
  struct stat st = {};
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  // zipSize reports the archive's real size on disk.
  EXPECT_EQ(std::to_string(st.st_size), answer["zipSize"]);

  std::string output;
  EXPECT_EQ(0, lwv_test::RunProgram({"unzip", "-t", archive}, "", &output)) << output;
  EXPECT_NE(std::string::npos, output.find("No errors detected")) << output;
  output.clear();
  // The name "css\\style.css" was stored with a forward slash, since unzip finds it as
  // css/style.css.
  EXPECT_EQ(0, lwv_test::RunProgram({"unzip", "-p", archive, "css/style.css"}, "", &output));
  EXPECT_EQ("body { color: red; }", output);
  output.clear();
  // The leading slash of "/index.html" was dropped from the stored name.
  EXPECT_EQ(0, lwv_test::RunProgram({"unzip", "-p", archive, "index.html"}, "", &output));
  EXPECT_EQ("<p>index</p>", output);

  // Without a file the sizes are those of an estimate, written elsewhere.
  FetchedResource estimate = Call("method=zip", ZipRequest({{"string", "abc", "a.txt"}}));
  EXPECT_EQ(204, estimate.status);
  ASSERT_TRUE(core::ParseJsonString(estimate.body.c_str(), &answer)) << estimate.body;
  EXPECT_EQ("true", answer["success"]);
  // rawSize is still the content length: "abc" is 3 bytes.
  EXPECT_EQ("3", answer["rawSize"]);
}

TEST_F(FileResourceHandlerTest, AutomationModeRoundsZipSizesToKib) {
  // The sizes round to the nearest KiB: 1500/1024 is about 1.46, giving 1024, and 1600/1024 is
  // about 1.56, giving 2048.
  for (const auto& [raw, reported] :
       std::vector<std::pair<size_t, std::string>>{{1500, "1024"}, {1600, "2048"}}) {
    SCOPED_TRACE(raw);
    FetchedResource result =
        Call("method=zip&file=" + P("r" + std::to_string(raw) + ".zip"),
             ZipRequest({{"string", std::string(raw, 'x'), "x.txt"}}), "", APP_MODE_AUTOMATION);
    core::json answer;
    ASSERT_TRUE(core::ParseJsonString(result.body.c_str(), &answer)) << result.body;
    EXPECT_EQ(reported, answer["rawSize"]);
    // A small archive rounds to 0 KiB.
    EXPECT_EQ("0", answer["zipSize"]);
  }
}

// Every request here is refused before anything is written, even when the first entries are valid.
TEST_F(FileResourceHandlerTest, InvalidZipRequestsAnswer400AndWriteNothing) {
  // The exact log line for a request whose entries list is missing, not an array or empty.
  const std::string entries_line = "FileResourceHandler failed to parse zip request entries.";
  // The start of the log line for an entry that cannot be used; the line goes on with more text.
  const std::string entry_line = "FileResourceHandler failed to parse zip request JSON: ";
  struct Case {
    const char* name;
    std::string body;
    std::string log;
  };
  // The "missing file" case has a good first entry, and it shows that a bad later entry still
  // stops the whole archive.
  const std::vector<Case> cases = {
      {"no body", "", "FileResourceHandler failed to parse zip request JSON"},
      {"not JSON", "{entries", "FileResourceHandler failed to parse zip request JSON"},
      {"no entries", "{\"files\":[]}", entries_line},
      {"entries not an array", "{\"entries\":{}}", entries_line},
      {"no entry", "{\"entries\":[]}", entries_line},
      {"empty name", ZipRequest({{"string", "x", ""}}), entry_line},
      {"empty data", ZipRequest({{"string", "", "a.txt"}}), entry_line},
      {"unknown source type", ZipRequest({{"String", "x", "a.txt"}}), entry_line},
      {"missing file", ZipRequest({{"string", "x", "a.txt"}, {"file", Path("gone"), "b"}}),
       entry_line},
      {"an entry that is no object", "{\"entries\":[\"a.txt\"]}", entry_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    // "POST" is passed explicitly, so the "no body" case is a POST with an empty body and not a
    // GET.
    FetchedResource result = Call("method=zip&file=" + P("out.zip"), c.body, "POST");
    EXPECT_EQ(400, result.status);
    EXPECT_EQ("", result.body);
    EXPECT_TRUE(log.Contains(c.log));
    // out.zip never appears, not even as a partial archive.
    EXPECT_FALSE(lwv_test::PathExists(Path("out.zip")));
  }
}

TEST_F(FileResourceHandlerTest, UnzipExtractsAndReportsSizes) {
  const std::string archive = Path("in.zip");
  // The test writes the archive directly; "sub/b.txt" needs a folder that unzip has to create.
  lwv_test::WriteRawZip(archive, {{"a.txt", "alpha"}, {"sub/b.txt", "beta beta"}});
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);

  core::json answer;
  EXPECT_EQ(204, Unzip(archive, Path("out"), &answer).status);
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ("true", answer["success"]);
  // rawSize is 5 bytes of "alpha" plus 9 bytes of "beta beta", which is 14.
  EXPECT_EQ("14", answer["rawSize"]);
  EXPECT_EQ("2", answer["fileCount"]);
  EXPECT_EQ("beta beta", ReadTextFile(Path("out/sub/b.txt")));

  // A missing archive answers 404.
  EXPECT_EQ(404,
            Call("method=unzip&source-file=" + P("missing.zip") + "&dest-file=" + P("out")).status);
  // A missing destination answers 400 and is not created.
  EXPECT_EQ(400, Call("method=unzip&source-file=" + EncodeComponent(archive) +
                      "&dest-file=" + P("no_such_folder"))
                     .status);
  EXPECT_FALSE(lwv_test::PathExists(Path("no_such_folder")));
}

TEST_F(FileResourceHandlerTest, HostileArchiveWritesNothingOutsideItsDestination) {
  const std::string archive = Path("hostile.zip");
  // Each name except fine.txt tries to leave the destination through "..", a leading slash or a
  // backslash.
  lwv_test::WriteRawZip(archive, {{"../evil1.txt", "evil"},
                                  {"fine.txt", "fine"},
                                  {"sub/../../evil2.txt", "evil"},
                                  {"/../evil3.txt", "evil"},
                                  {"../out_sibling/evil4.txt", "evil"},
                                  {"..\\evil5.txt", "evil"}});
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);

  core::json answer;
  EXPECT_EQ(204, Unzip(archive, Path("out"), &answer).status);
  ASSERT_TRUE(answer.is_object());
  // One refused entry makes success false, while the entry that did fit is still extracted and
  // counted.
  EXPECT_EQ("false", answer["success"]);
  EXPECT_EQ("1", answer["fileCount"]);
  EXPECT_EQ("fine", ReadTextFile(Path("out/fine.txt")));
  // Only the archive and the destination are in the work folder.
  for (const char* outside :
       {"evil1.txt", "evil2.txt", "evil3.txt", "evil5.txt", "out_sibling", "../evil1.txt"}) {
    EXPECT_FALSE(lwv_test::PathExists(Path(outside))) << outside;
  }
  EXPECT_FALSE(lwv_test::PathExists(Path("out/../evil5.txt")));
}

TEST_F(FileResourceHandlerTest, UnzipFailureListsTheFailedNamesThatFit) {
  // 1000 entries of 20-character names that cannot be written (a folder
  // of that name is in the way), and two whose names need escaping.
  std::vector<std::pair<std::string, std::string>> entries;
  // The destination must exist before the blocking folders can be made inside it.
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  for (const char* odd : {"say \"hi\".txt", "tab\there.txt"}) {
    entries.push_back({odd, "x"});
    // A folder with the entry's own name stops the file from being written there.
    ASSERT_EQ(mkdir(Path(std::string("out/") + odd).c_str(), 0755), 0);
  }
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    // "blocked_entry_" is 14 characters plus 6 digits, so each name is 20 characters long.
    snprintf(name, sizeof(name), "blocked_entry_%06d", i);
    const std::string entry = name;
    entries.push_back({entry, "x"});
    ASSERT_EQ(mkdir(Path("out/" + entry).c_str(), 0755), 0);
  }
  // The two odd names come first in the archive, then the 1000 blocked ones: 1002 entries in all.
  lwv_test::WriteRawZip(Path("many.zip"), entries);

  core::json answer;
  FetchedResource result = Unzip(Path("many.zip"), Path("out"), &answer);
  EXPECT_EQ(204, result.status);
  // The body stays under 10240 bytes but within 30 of it, so the name list is cut just before that
  // limit. At about 23 bytes per listed name (20 characters, two quotes and a comma), all 1000
  // names would need some 23000 bytes.
  EXPECT_LT(result.body.size(), 10240u);
  EXPECT_GT(result.body.size(), 10240u - 30);
  ASSERT_TRUE(answer.is_object()) << result.body;
  EXPECT_EQ("false", answer["success"]);
  EXPECT_EQ("0", answer["fileCount"]);
  // The count covers every failed entry, even though the list is cut short.
  EXPECT_EQ("1002", answer["failedFileCount"]);
  const core::json& failed = answer["failedFiles"];
  ASSERT_TRUE(failed.is_array());
  EXPECT_LT(failed.size(), 1002u);
  EXPECT_GT(failed.size(), 300u);
  // The names keep archive order and come back whole once their JSON escapes are decoded.
  EXPECT_EQ("say \"hi\".txt", failed[0]);
  EXPECT_EQ("tab\there.txt", failed[1]);
  EXPECT_EQ("blocked_entry_000000", failed[2]);
}

}  // namespace
}  // namespace lwv_shell
