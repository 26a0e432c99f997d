// /api/directory driven through the layer's request pipeline on real
// folders, as the page calls it: queries and operations with their status
// codes, MIME types and bodies, listings (recursive, with names that need
// escaping, links that loop), the desktop trash and the temporary folders.

#include "shell/cef_objects/directory_resource_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "shell/core/json_utils.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/file_facts.h"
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

// A fixed modification time in seconds, set on entries so modifiedDate can be compared as its
// decimal text.
constexpr time_t kModified = 1600000000;

// A listing that fails for one folder, as a folder read that fails or
// uses up its time would.
class FailingListingFiles : public file_io::FileIOManager {
 public:
  explicit FailingListingFiles(std::string failing) : failing_(std::move(failing)) {}
  // Only the exact path string given to the constructor fails, reporting a timeout; every other
  // folder is read normally.
  bool ReadDirectory(const char* path, int mode, const char* filter,
                     std::deque<file_io::DirectoryEntry>* entries, int timeout_ms,
                     bool* timed_out) override {
    if (failing_ == path) {
      *timed_out = true;
      return false;
    }
    return FileIOManager::ReadDirectory(path, mode, filter, entries, timeout_ms, timed_out);
  }

 private:
  const std::string failing_;
};

class DirectoryResourceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_.initialized()); }

  std::string Path(const std::string& relative) const { return work_.Join(relative); }
  void MakeFolder(const std::string& relative) {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
  }

  FetchedResource Call(const std::string& query,
                       CefRefPtr<file_io::FileIOManagerBase> files = nullptr,
                       const std::string& method = "GET") {
    // A null argument falls back to the fixture's real file services, and each call gets a new
    // handler.
    if (!files) files = files_;
    return lwv_test::FetchResource(
        new DirectoryResourceHandler(files),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/directory", query), method));
  }

  // The listing of `relative` parsed; a null value when it is not JSON.
  core::json List(const std::string& relative, bool recursive) {
    // "TRUE" in capitals still turns recursion on. A body that does not parse gives a null value,
    // which the callers' is_object checks stop on.
    FetchedResource result = Call("method=read&path=" + EncodeComponent(Path(relative)) +
                                  (recursive ? "&recursive=TRUE" : ""));
    EXPECT_EQ(200, result.status);
    EXPECT_EQ("text/json", result.mime_type);
    core::json parsed;
    if (!core::ParseJsonString(result.body.c_str(), &parsed)) return core::json();
    return parsed;
  }

  // The entry named `name` of a parsed "contents" array.
  static const core::json* Entry(const core::json& contents, const std::string& name) {
    // Skips entries that are not objects and returns the first whose name matches; the pointer is
    // valid only while contents lives.
    for (const core::json& entry : contents) {
      if (entry.is_object() && entry.contains("name") && entry["name"] == name) return &entry;
    }
    return nullptr;
  }

  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedTempDir work_;
  // Gives the test its own trash and temporary folders.
  lwv_test::ScopedUserFolders user_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
};

TEST_F(DirectoryResourceHandlerTest, QueriesAndOperationsAnswerWithTheirStatus) {
  MakeFolder("empty");
  MakeFolder("full");
  ASSERT_TRUE(WriteTextFile(Path("full/a.txt"), "a"));
  ASSERT_TRUE(WriteTextFile(Path("file.txt"), "f"));
  ASSERT_TRUE(lwv_test::SetModificationTime(Path("full"), kModified));
  MakeFolder("source");
  ASSERT_TRUE(WriteTextFile(Path("source/s.txt"), "new"));
  MakeFolder("taken");
  ASSERT_TRUE(WriteTextFile(Path("taken/s.txt"), "old"));
  MakeFolder("gone");

  // Encodes a full path within the work folder for use in a query.
  const auto p = [this](const std::string& relative) { return EncodeComponent(Path(relative)); };
  struct Case {
    std::string name;
    std::string query;
    int status;
    const char* mime;  // "" for none
    std::string body;
    std::function<bool()> after;  // null: nothing more to check
  };
  // The cases run in order on shared folders: "copy into a new folder" makes copy before the move
  // cases use it, and "gone" is deleted before "delete: missing". exists and empty answer 200 for
  // yes and 204 for no with no MIME type; a plain file does not count as a folder. times answers
  // 204 with a JSON body whose creationDate is the change time. Copying a folder into itself
  // answers 200 with success false, and removeTemp leaves a folder it did not make.
  const std::vector<Case> cases = {
      {"no query", "", 501, "", "", nullptr},
      {"unknown method", "method=list&path=" + p("full"), 501, "", "", nullptr},
      {"exists", "method=EXISTS&path=" + p("full"), 200, "", "", nullptr},
      {"exists: missing", "method=exists&path=" + p("missing"), 204, "", "", nullptr},
      {"exists: a file", "method=exists&path=" + p("file.txt"), 204, "", "", nullptr},
      {"empty", "method=empty&path=" + p("empty"), 200, "", "", nullptr},
      {"empty: holds a file", "method=empty&path=" + p("full"), 204, "", "", nullptr},
      {"empty: missing counts as empty", "method=empty&path=" + p("missing"), 200, "", "", nullptr},
      {"times", "method=times&path=" + p("full"), 204, "text/json",
       "{\"creationDate\":\"" + lwv_test::ChangeTimeText(Path("full")) + "\",\"modifiedDate\":\"" +
           std::to_string(kModified) + "\"}",
       nullptr},
      {"times: missing", "method=times&path=" + p("missing"), 404, "text/json", "", nullptr},
      {"create with parents", "method=create&path=" + p("new/inner"), 200, "text/json",
       "{\"success\":true}", [&] { return files_->DirectoryExists(Path("new/inner").c_str()); }},
      {"create: exists", "method=create&path=" + p("empty"), 400, "text/json", "", nullptr},
      {"copy onto an existing folder",
       "method=copy&source-path=" + p("source") + "&dest-path=" + p("taken"), 400, "text/json", "",
       [&] { return ReadTextFile(Path("taken/s.txt")) == "old"; }},
      {"copy with overwrite",
       "method=copy&source-path=" + p("source") + "&dest-path=" + p("taken") + "&overwrite=true",
       200, "text/json", "{\"success\":true}",
       [&] { return ReadTextFile(Path("taken/s.txt")) == "new"; }},
      {"copy into a new folder",
       "method=copy&source-path=" + p("source") + "&dest-path=" + p("copy"), 200, "text/json",
       "{\"success\":true}", [&] { return ReadTextFile(Path("copy/s.txt")) == "new"; }},
      {"copy: missing source", "method=copy&source-path=" + p("missing") + "&dest-path=" + p("x"),
       404, "text/json", "", nullptr},
      {"copy: no destination", "method=copy&source-path=" + p("source"), 400, "text/json", "",
       nullptr},
      {"copy into itself fails inside the answer",
       "method=copy&source-path=" + p("source") + "&dest-path=" + p("source/inner"), 200,
       "text/json", "{\"success\":false}", nullptr},
      {"move onto an existing folder",
       "method=move&source-path=" + p("copy") + "&dest-path=" + p("taken"), 400, "text/json", "",
       [&] { return lwv_test::PathExists(Path("copy/s.txt")); }},
      {"move", "method=Move&source-path=" + p("copy") + "&dest-path=" + p("moved"), 200,
       "text/json", "{\"success\":true}",
       [&] {
         return !lwv_test::PathExists(Path("copy")) && ReadTextFile(Path("moved/s.txt")) == "new";
       }},
      {"delete for good", "method=delete&path=" + p("gone") + "&move-to-trash=FALSE", 200,
       "text/json", "{\"success\":true}",
       [&] { return !lwv_test::PathExists(Path("gone")) && !lwv_test::PathExists(user_.trash()); }},
      {"delete: missing", "method=delete&path=" + p("gone"), 404, "text/json", "", nullptr},
      {"remove a folder that is not temporary", "method=removeTemp&path=" + p("moved"), 200,
       "text/json", "{\"success\":false}",
       [&] { return lwv_test::PathExists(Path("moved/s.txt")); }},
      {"removeTemp: missing", "method=removeTemp&path=" + p("missing"), 404, "text/json", "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A MIME of "" means the answer must carry none.
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query), c.status, c.mime, c.body));
    if (c.after) {
      // Checks the effect left on disk, not only the answer.
      EXPECT_TRUE(c.after());
    }
  }
}

TEST_F(DirectoryResourceHandlerTest, WithoutFileServicesEveryMethodAnswers500) {
  FetchedResource result = lwv_test::FetchResource(
      new DirectoryResourceHandler(nullptr),
      lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/directory", "method=exists&path=%2Ftmp")));
  // With no file services the answer is 500 with an empty body.
  EXPECT_EQ(500, result.status);
  EXPECT_EQ("", result.body);
}

TEST_F(DirectoryResourceHandlerTest, DeleteMovesIntoTheDesktopTrashByDefault) {
  // "yes" is no boolean and keeps the default.
  for (const char* option : {"", "&move-to-trash=yes", "&move-to-trash=True"}) {
    SCOPED_TRACE(option);
    const std::string folder = Path(std::string("old project") + option);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WriteTextFile(folder + "/index.html", "<p>"));
    EXPECT_TRUE(
        lwv_test::IsApiAnswer(Call("method=delete&path=" + EncodeComponent(folder) + option), 200,
                              "text/json", "{\"success\":true}"));
    EXPECT_FALSE(lwv_test::PathExists(folder));
    // The trash records the path the folder had before it was deleted.
    EXPECT_TRUE(user_.TrashListShows(folder));
  }
}

TEST_F(DirectoryResourceHandlerTest, TemporaryFoldersAreMadeAndRemoved) {
  // The temporary root comes from the environment; its name reaches the
  // page exactly, whatever bytes it holds.
  const std::string odd_root = user_.temp() + "/..\\a\\\"b";
  ASSERT_EQ(mkdir(odd_root.c_str(), 0755), 0);
  for (const std::string& root : {user_.temp(), odd_root}) {
    SCOPED_TRACE(root);
    // Points TMPDIR at this pass's root for the handler to read.
    lwv_test::ScopedEnv temp_root("TMPDIR", root.c_str());
    FetchedResource made = Call("method=createTemp");
    EXPECT_EQ(200, made.status);
    EXPECT_EQ("text/json", made.mime_type);
    core::json answer;
    ASSERT_TRUE(core::ParseJsonString(made.body.c_str(), &answer)) << made.body;
    EXPECT_EQ(true, answer["success"]);
    ASSERT_TRUE(answer["path"].is_string()) << made.body;
    const std::string folder = answer["path"];
    // The new folder's path starts with the root and a slash, so it was made inside that root.
    EXPECT_EQ(0u, folder.find(root + "/")) << folder;
    EXPECT_TRUE(files_->DirectoryExists(folder.c_str()));

    // The method name matches ignoring case, and the folder createTemp made can be removed.
    FetchedResource removed = Call("method=REMOVETEMP&path=" + EncodeComponent(folder));
    EXPECT_EQ(200, removed.status);
    EXPECT_EQ("{\"success\":true}", removed.body);
    EXPECT_FALSE(lwv_test::PathExists(folder));
  }
}

TEST_F(DirectoryResourceHandlerTest, RecursiveListingDescribesEveryEntry) {
  MakeFolder("list");
  MakeFolder("list/s");
  MakeFolder("list/s/t");
  // The twelve-byte text gives a size of "12"; every value in an entry is sent as a string.
  ASSERT_TRUE(WriteTextFile(Path("list/a.txt"), "twelve bytes"));
  ASSERT_TRUE(WriteTextFile(Path("list/s/t/deep.txt"), ""));
  // Read-only, so the file's entry says writable "false".
  ASSERT_EQ(chmod(Path("list/s/t/deep.txt").c_str(), 0444), 0);
  ASSERT_TRUE(lwv_test::SetModificationTime(Path("list/a.txt"), kModified));
  ASSERT_TRUE(lwv_test::SetModificationTime(Path("list/s"), kModified + 1));

  FetchedResource result =
      Call("method=read&path=" + EncodeComponent(Path("list")) + "&recursive=true");
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("text/json", result.mime_type);
  EXPECT_TRUE(lwv_test::HasStandardHeaders(result));
  // Each entry gives type, name, its full path as uri, size, dates, writable and contents; files
  // and folders alike report contents, and a folder's size is "0". Entries whose time was not set
  // expect their change time as modifiedDate.
  const std::string file = "{\"type\":\"file\",\"name\":\"a.txt\",\"uri\":\"" + Path("list/a.txt") +
                           "\",\"size\":\"12\",\"creationDate\":\"" +
                           lwv_test::ChangeTimeText(Path("list/a.txt")) + "\",\"modifiedDate\":\"" +
                           std::to_string(kModified) + "\",\"writable\":\"true\",\"contents\":[]}";
  const std::string deep = "{\"type\":\"file\",\"name\":\"deep.txt\",\"uri\":\"" +
                           Path("list/s/t/deep.txt") + "\",\"size\":\"0\",\"creationDate\":\"" +
                           lwv_test::ChangeTimeText(Path("list/s/t/deep.txt")) +
                           "\",\"modifiedDate\":\"" +
                           lwv_test::ChangeTimeText(Path("list/s/t/deep.txt")) +
                           "\",\"writable\":\"false\",\"contents\":[]}";
  const std::string inner = "{\"type\":\"directory\",\"name\":\"t\",\"uri\":\"" + Path("list/s/t") +
                            "\",\"size\":\"0\",\"creationDate\":\"" +
                            lwv_test::ChangeTimeText(Path("list/s/t")) + "\",\"modifiedDate\":\"" +
                            lwv_test::ChangeTimeText(Path("list/s/t")) +
                            "\",\"writable\":\"true\"," + "\"contents\":[" + deep + "]}";
  const std::string sub = "{\"type\":\"directory\",\"name\":\"s\",\"uri\":\"" + Path("list/s") +
                          "\",\"size\":\"0\",\"creationDate\":\"" +
                          lwv_test::ChangeTimeText(Path("list/s")) + "\",\"modifiedDate\":\"" +
                          std::to_string(kModified + 1) +
                          "\",\"writable\":\"true\",\"contents\":[" + inner + "]}";
  // The order of entries is the folder's own.
  EXPECT_TRUE(result.body == "{\"success\":true,\"contents\":[" + file + "," + sub + "]}" ||
              result.body == "{\"success\":true,\"contents\":[" + sub + "," + file + "]}")
      << result.body;

  // Without recursion a folder's contents stay empty.
  const core::json flat = List("list", false);
  ASSERT_TRUE(flat.is_object());
  EXPECT_EQ(true, flat["success"]);
  ASSERT_NE(nullptr, Entry(flat["contents"], "s"));
  // The subfolder is listed, but its contents array is empty without recursion.
  EXPECT_EQ(core::json::array(), (*Entry(flat["contents"], "s"))["contents"]);
}

// A backslash is an ordinary byte of a name: the page gets every name and
// path exactly as on disk, never one that names another file.
TEST_F(DirectoryResourceHandlerTest, NamesArriveExactlyAndTheOldIconFileIsLeftOut) {
  const char* const kNames[] = {"..\\x", "a\\\"b", "say \"hi\".txt", "tab\tx", "nl\nx", "plain"};
  MakeFolder("odd");
  MakeFolder("odd/sub");
  for (const char* name : kNames) {
    ASSERT_TRUE(WriteTextFile(Path(std::string("odd/sub/") + name), "x")) << name;
  }
  // An "Icon\r" file is left out of every listing, at any depth.
  ASSERT_TRUE(WriteTextFile(Path("odd/sub/Icon\r"), "x"));
  MakeFolder("only_icon");
  ASSERT_TRUE(WriteTextFile(Path("only_icon/Icon\r"), "x"));

  // Listed directly and as the contents of a listed folder.
  const core::json flat = List("odd/sub", false);
  const core::json deep = List("odd", true);
  ASSERT_TRUE(flat.is_object());
  ASSERT_TRUE(deep.is_object());
  ASSERT_NE(nullptr, Entry(deep["contents"], "sub"));
  for (const core::json* contents :
       {&flat["contents"], &(*Entry(deep["contents"], "sub"))["contents"]}) {
    // The count equals kNames, so the icon file alone is left out and nothing else is lost.
    EXPECT_EQ(std::size(kNames), contents->size());
    EXPECT_EQ(nullptr, Entry(*contents, "Icon\r"));
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      const core::json* entry = Entry(*contents, name);
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ(Path(std::string("odd/sub/") + name), (*entry)["uri"]);
      EXPECT_EQ("file", (*entry)["type"]);
    }
  }

  FetchedResource only_icon = Call("method=read&path=" + EncodeComponent(Path("only_icon")));
  // A folder holding only the icon file lists as empty and still succeeds.
  EXPECT_EQ("{\"success\":true,\"contents\":[]}", only_icon.body);
}

TEST_F(DirectoryResourceHandlerTest, RecursiveListingEndsAtLinksAndFoldersSeenBefore) {
  MakeFolder("tree");
  MakeFolder("tree/real");
  ASSERT_TRUE(WriteTextFile(Path("tree/real/r.txt"), "r"));
  MakeFolder("outside");
  ASSERT_TRUE(WriteTextFile(Path("outside/o.txt"), "o"));
  // From tree/real, "up" leads back to tree; "self" leads to tree itself and "out" to a folder
  // outside the tree.
  ASSERT_EQ(symlink("..", Path("tree/real/up").c_str()), 0);  // a loop
  ASSERT_EQ(symlink(".", Path("tree/self").c_str()), 0);      // another
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/out").c_str()), 0);

  const core::json listing = List("tree", true);
  ASSERT_TRUE(listing.is_object());
  EXPECT_EQ(true, listing["success"]);
  const core::json& contents = listing["contents"];
  // real, self and out: a link is listed as a directory with empty contents, even when, like out,
  // it makes no loop.
  ASSERT_EQ(3u, contents.size());
  for (const char* link : {"self", "out"}) {
    SCOPED_TRACE(link);
    ASSERT_NE(nullptr, Entry(contents, link));
    EXPECT_EQ("directory", (*Entry(contents, link))["type"]);
    EXPECT_EQ(core::json::array(), (*Entry(contents, link))["contents"]);
  }
  const core::json* real = Entry(contents, "real");
  ASSERT_NE(nullptr, real);
  const core::json& inside = (*real)["contents"];
  ASSERT_EQ(2u, inside.size());
  ASSERT_NE(nullptr, Entry(inside, "r.txt"));
  ASSERT_NE(nullptr, Entry(inside, "up"));
  // The loop back to tree is not entered, so the listing ends.
  EXPECT_EQ(core::json::array(), (*Entry(inside, "up"))["contents"]);

  // The folder asked for may itself be a link.
  const core::json through_link = List("tree/out", true);
  ASSERT_TRUE(through_link.is_object());
  EXPECT_NE(nullptr, Entry(through_link["contents"], "o.txt"));
}

TEST_F(DirectoryResourceHandlerTest, AFailedFolderReadFailsTheWholeListing) {
  MakeFolder("tree");
  MakeFolder("tree/a");
  MakeFolder("tree/a/broken");
  // The failing folder lies two levels down, reached only by recursion.
  CefRefPtr<file_io::FileIOManagerBase> files = new FailingListingFiles(Path("tree/a/broken"));
  const std::string query = "method=read&path=" + EncodeComponent(Path("tree"));

  FetchedResource recursive = Call(query + "&recursive=true", files);
  EXPECT_EQ(200, recursive.status);
  // One failed folder empties the whole listing and sets success to false, yet the answer is still
  // 200 with the standard headers.
  EXPECT_EQ("{\"success\":false,\"contents\":[]}", recursive.body);
  EXPECT_TRUE(lwv_test::HasStandardHeaders(recursive));

  // Not entered, the folder cannot fail the listing.
  FetchedResource flat = Call(query, files);
  EXPECT_EQ(200, flat.status);
  EXPECT_NE(std::string::npos, flat.body.find("\"success\":true")) << flat.body;

  FetchedResource missing = Call("method=read&path=" + EncodeComponent(Path("missing")));
  // A missing folder answers 404 with an empty body.
  EXPECT_EQ(404, missing.status);
  EXPECT_EQ("", missing.body);
}

}  // namespace
}  // namespace lwv_shell
