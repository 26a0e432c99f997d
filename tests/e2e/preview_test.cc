// Previewing a project: the page asks the shell to open a local page in an
// installed browser; the shell serves the page's folder on a loopback HTTP
// server and starts the browser with that address. The installed browser
// here is a stand-in on PATH that records its arguments and has a real
// headless Chromium read the page, whose script, style sheet and data file
// must all come from the preview server.

#include <sys/stat.h>

#include "runtime/chromium/chromium_process.h"
#include "tests/e2e/e2e_fixture.h"

namespace lwv_e2e {
namespace {

TEST_F(EndToEndTest, ARealChromiumReadsTheProjectThatThePreviewServerServes) {
  const std::string project = Documents() + "/project";
  ASSERT_TRUE(MakeFolders(project + "/data"));
  ASSERT_TRUE(WriteWholeFile(project + "/index.html",
                             "<!doctype html><html><head><link rel=\"stylesheet\" href=\"style.css\">"
                             "</head><body><p id=\"probe\">probe</p><p id=\"result\"></p>"
                             "<script src=\"script.js\"></script></body></html>\n"));
  ASSERT_TRUE(WriteWholeFile(project + "/style.css", "#probe { color: rgb(1, 2, 3); }\n"));
  ASSERT_TRUE(WriteWholeFile(project + "/data/note.txt", "served by the preview server"));
  // Synchronous requests, so the page is complete when Chromium prints it.
  ASSERT_TRUE(WriteWholeFile(project + "/script.js",
                             "function get(path) {\n"
                             "  const r = new XMLHttpRequest();\n"
                             "  r.open('GET', path, false);\n"
                             "  r.send();\n"
                             "  return r.status + ' ' + (r.status === 200 ? r.responseText : '');\n"
                             "}\n"
                             "document.getElementById('result').textContent =\n"
                             "  'script ran; colour ' +\n"
                             "  getComputedStyle(document.getElementById('probe')).color +\n"
                             "  '; data ' + get('data/note.txt') + '; missing ' + get('none.txt');\n"));

  const std::string chromium = cef_runtime::FindChromiumProgram();
  const std::string browser = Path("bin/firefox");
  ASSERT_TRUE(WriteWholeFile(
      browser,
      "#!/bin/sh\n"
      "out='" + Path("preview") + "'\n"
      "printf '%s\\n' \"$@\" > \"$out-arguments.txt\"\n"
      "sandbox=\n"
      "[ \"$(id -u)\" = 0 ] && sandbox=--no-sandbox\n"
      "'" + chromium + "' --headless=new $sandbox --disable-gpu --no-first-run "
      "--user-data-dir=\"$out-profile\" --dump-dom \"$1\" > \"$out-dom.part\" 2> \"$out-errors.txt\"\n"
      "mv \"$out-dom.part\" \"$out-dom.html\"\n"));
  ASSERT_EQ(0, chmod(browser.c_str(), 0755));

  StartStandIn(std::string(kTestPagesUrl) + "preview.html");
  StartShell({});
  ASSERT_TRUE(WaitUntil([&] { return IsReadable(Path("preview-dom.html")); }, 60000))
      << "the stand-in browser printed no page; its errors:\n"
      << ReadWholeFile(Path("preview-errors.txt"));
  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();

  EXPECT_TRUE(LogHas("Preview run: browsers firefox"));
  EXPECT_TRUE(LogHas("Preview run: opened"));
  // One argument: the preview server's address of the page.
  const std::string arguments = ReadWholeFile(Path("preview-arguments.txt"));
  EXPECT_EQ(0u, arguments.find("http://localhost:")) << arguments;
  EXPECT_NE(std::string::npos, arguments.find("/index.html\n")) << arguments;
  EXPECT_EQ(1, std::count(arguments.begin(), arguments.end(), '\n')) << arguments;

  const std::string dom = ReadWholeFile(Path("preview-dom.html"));
  EXPECT_NE(std::string::npos,
            dom.find("script ran; colour rgb(1, 2, 3); data 200 served by the preview server; "
                     "missing 404"))
      << dom;
}

}  // namespace
}  // namespace lwv_e2e
