// Drags from another application onto the shell's window, as the desktop's
// drag and drop brings them, with and without a window manager: the page
// hears a drag leave as a browser's page does; a slow source's late data
// never becomes the next drag's; links reach the page as links; which file
// addresses count as local files; large drags (INCR) and their limits;
// the source is told what the page answered.

#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/x11_xdnd_source.h"

namespace lwv_e2e {
namespace {

using lwv_test::X11XdndSource;

// The page's colour where no drag is over it (tests/e2e/pages/drag_drop.html).
constexpr uint32_t kDragPageColor = 0x2f6fde;
// One drag, from the first position to the source's last answer.
constexpr int kDragLimitMs = 30000;

class DragDropTest : public EndToEndTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam()) StartWindowManager();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(source_.connected());
    StartStandIn(std::string(kTestPagesUrl) + PageName());
    ASSERT_NO_FATAL_FAILURE(StartShell({}));
    uint32_t color = 0;
    ASSERT_TRUE(WaitUntil([&] {
      return LogHas("Drag test: ready") && x_.ReadPixel(window_, 10, 10, &color) &&
             color == kDragPageColor;
    }, 60000)) << "the page does not show";
    const XSession::Rect area = x_.RootGeometry(window_);
    path_ = {{area.x + 40, area.y + 40}, {area.x + area.width / 2, area.y + area.height / 2}};
  }

  void TearDown() override {
    if (shell_ && shell_->WaitForExit(0) == ChildProcess::kRunning && !HasFailure()) {
      EXPECT_EQ(0, CloseWindowAndWait());
      ExpectNoProcessLeft();
    }
    EndToEndTest::TearDown();
  }

  // The web application under tests/e2e/pages.
  virtual const char* PageName() const { return "drag_drop.html"; }

  X11XdndSource::Result Drag(const X11XdndSource::Offer& offer,
                             const X11XdndSource::Behaviour& behaviour) {
    return source_.Drag(offer, path_, kDragLimitMs, behaviour);
  }
  X11XdndSource::Result Drag(const X11XdndSource::Offer& offer) {
    return Drag(offer, X11XdndSource::Behaviour());
  }

  // A file of the test's own with `name`, and its address.
  std::string FileUri(const std::string& name) {
    const std::string path = Path("tmp/" + name);
    EXPECT_TRUE(WriteWholeFile(path, name));
    return X11XdndSource::FileUri(path);
  }

  X11XdndSource source_;
  std::vector<std::pair<int, int>> path_;  // root points over the window
};

TEST_P(DragDropTest, ADragThatLeavesTheWindowLeavesThePageAndTheNextStartsAfresh) {
  const X11XdndSource::Offer offer = {{"text/uri-list", FileUri("left.txt") + "\r\n"}};
  X11XdndSource::Behaviour leave;
  leave.drop = false;
  EXPECT_TRUE(Drag(offer, leave).accepted);
  EXPECT_TRUE(LogReaches("Drag test: dragenter lit=false"));
  EXPECT_TRUE(LogReaches("Drag test: dragleave")) << "the page never heard the drag leave";
  uint32_t color = 0;
  EXPECT_TRUE(WaitUntil([&] {
    return x_.ReadPixel(window_, 10, 10, &color) && color == kDragPageColor;
  }, 20000)) << "the drop zone stays lit: " << std::hex << color;

  // The next drag enters a page that is done with the last one.
  const X11XdndSource::Result dropped = Drag(offer);
  EXPECT_TRUE(dropped.finished && dropped.drop_accepted);
  EXPECT_TRUE(LogReaches("Drag test: drop files=1 names=left.txt"));
  EXPECT_EQ(2u, LogLines("Drag test: dragenter lit=false").size());
  EXPECT_TRUE(LogLines("Drag test: dragenter lit=true").empty());
}

TEST_P(DragDropTest, ASlowSourcesLateDataNeverBecomesTheNextDrags) {
  X11XdndSource::Behaviour slow;
  slow.answer_late = true;
  const X11XdndSource::Result unanswered =
      Drag({{"text/uri-list", FileUri("stale.txt") + "\r\n"}}, slow);
  EXPECT_FALSE(unanswered.accepted);

  // This drag's request is answered after the one before: the late data
  // comes first and must not be taken for this drag's.
  const X11XdndSource::Result dropped = Drag({{"text/uri-list", FileUri("fresh.txt") + "\r\n"}});
  EXPECT_TRUE(dropped.accepted && dropped.finished && dropped.drop_accepted);
  EXPECT_TRUE(LogReaches("Drag test: drop files=1 names=fresh.txt"));
  EXPECT_TRUE(LogReaches("Drag test: shellDragEnter"));
  EXPECT_TRUE(LogLines("stale.txt").empty()) << LogLines("stale.txt").front();
}

TEST_P(DragDropTest, LinksReachThePageAsLinksWithoutTheShellsEvent) {
  const X11XdndSource::Result result =
      Drag({{"text/uri-list", "https://example.com/a?b=1\r\nhttps://example.com/second\r\n"}});
  EXPECT_TRUE(result.accepted && result.finished && result.drop_accepted);
  // One address as the link, as DevTools carries one; the text has both
  // (the JSON string's "\n", its backslash doubled by the log).
  EXPECT_TRUE(LogReaches("Drag test: drop files=0 names= uris=\"https://example.com/a?b=1\" "
                         "text=\"https://example.com/a?b=1\\\\nhttps://example.com/second\""));
  EXPECT_TRUE(LogLines("shellDragEnter").empty());
}

TEST_P(DragDropTest, FileAddressesOfThisMachineAreItsFilesAndBrokenOnesAreRefused) {
  char host[HOST_NAME_MAX + 1] = "";
  ASSERT_EQ(0, gethostname(host, sizeof(host)));
  // The file's address without "file://": its path, escaped.
  const std::string path = FileUri("table.txt").substr(7);
  const std::string folder = path.substr(0, path.rfind('/'));
  struct Case {
    const char* name;
    std::string uri;
    bool taken;
  } cases[] = {
      {"localhost", "file://localhost" + path, true},
      {"this machine's name", "file://" + std::string(host) + path, true},
      {"no host at all", "file:" + path, true},
      {"another machine", "file://elsewhere.example" + path, false},
      {"a raw control byte", "file://" + folder + "/table\x01.txt", false},
      {"an escaped NUL", "file://" + path + "%00", false},
      {"a name that is not UTF-8", "file://" + folder + "/%E9.txt", false},
  };
  size_t drops = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const X11XdndSource::Result result = Drag({{"text/uri-list", c.uri + "\r\n"}});
    EXPECT_EQ(c.taken, result.accepted);
    EXPECT_EQ(c.taken, result.finished && result.drop_accepted);
    if (c.taken) EXPECT_TRUE(LogReaches("Drag test: drop files=1 names=table.txt", ++drops));
    EXPECT_EQ(drops, LogLines("Drag test: drop").size());
    EXPECT_EQ(drops, LogLines("Drag test: shellDragEnter").size());
  }
}

TEST_P(DragDropTest, LargeDragsComeInPiecesUpToTheirLimits) {
  // 300 files in pieces of 4 KiB (the list is about ten times that).
  std::vector<std::string> names;
  std::string list;
  for (int i = 0; i < 300; ++i) {
    names.push_back("piece " + std::to_string(1000 + i) + std::string(80, 'n') + ".txt");
    list += FileUri(names.back()) + "\r\n";
  }
  X11XdndSource::Behaviour pieces;
  pieces.incr_piece = 4096;
  X11XdndSource::Result result = Drag({{"text/uri-list", list}}, pieces);
  EXPECT_TRUE(result.accepted && result.finished && result.drop_accepted);
  ASSERT_TRUE(LogReaches("Drag test: drop files=300 names=" + names.front() + "|"));
  EXPECT_NE(std::string::npos,
            LogLines("Drag test: drop").front().find("|" + names.back() + " uris="));

  // More than a drag takes refuses it, whole: 9 MiB of text in pieces of
  // 1 MiB, and a list of 5,001 files in one piece.
  pieces.incr_piece = 1 << 20;
  EXPECT_FALSE(Drag({{"text/plain", std::string(9 << 20, 'a')}}, pieces).accepted);
  std::string long_list;
  for (int i = 0; i < 5001; ++i) long_list += "file:///nowhere/" + std::to_string(i) + "\r\n";
  EXPECT_FALSE(Drag({{"text/uri-list", long_list}}).accepted);

  // And the next drag is taken as ever.
  result = Drag({{"text/plain", "after the large ones"}});
  EXPECT_TRUE(result.accepted && result.finished && result.drop_accepted);
  EXPECT_TRUE(LogReaches("Drag test: drop files=0 names= uris=\"\" text=\"after the large ones\""));
  EXPECT_EQ(2u, LogLines("Drag test: drop").size());
  EXPECT_EQ(1u, LogLines("Drag test: shellDragEnter").size());
}

// A page of three zones: one refuses drops, one takes them as copies, one
// as moves (tests/e2e/pages/drag_answers.html).
class DragAnswerTest : public DragDropTest {
 protected:
  const char* PageName() const override { return "drag_answers.html"; }

  // Root points in the zone of the page's thirds, 0 to 2 from the left.
  std::vector<std::pair<int, int>> InZone(int third) {
    const XSession::Rect area = x_.RootGeometry(window_);
    const int x = area.x + area.width * (2 * third + 1) / 6;
    return {{x, area.y + area.height / 3}, {x, area.y + area.height / 2}};
  }
};

TEST_P(DragAnswerTest, TheSourceIsToldWhetherAndHowThePageTookTheDrop) {
  constexpr int kRefuse = 0, kCopy = 1, kMove = 2;
  struct Case {
    const char* name;
    int zone;
    const char* action;  // what the source asks for
    std::vector<std::string> action_list;
    bool drop_when_refused;
    const char* taken_as;  // the action the source is told, "" refused
  } cases[] = {
      {"a zone that refuses", kRefuse, "XdndActionCopy", {}, false, ""},
      {"a refused drop dropped all the same", kRefuse, "XdndActionCopy", {}, true, ""},
      {"a zone that copies", kCopy, "XdndActionCopy", {}, false, "XdndActionCopy"},
      {"a zone that moves, move asked for", kMove, "XdndActionMove", {}, false,
       "XdndActionMove"},
      {"a zone that moves, move among the actions offered", kMove, "XdndActionCopy",
       {"XdndActionCopy", "XdndActionMove"}, false, "XdndActionMove"},
      {"a zone that moves, move not offered", kMove, "XdndActionCopy", {}, false, ""},
      {"a zone that copies, copy not offered", kCopy, "XdndActionMove", {}, false, ""},
  };
  size_t drops = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X11XdndSource::Behaviour behaviour;
    behaviour.action = c.action;
    behaviour.action_list = c.action_list;
    behaviour.drop_when_refused = c.drop_when_refused;
    const X11XdndSource::Result result = source_.Drag(
        {{"text/uri-list", FileUri("answer.txt") + "\r\n"}}, InZone(c.zone), kDragLimitMs,
        behaviour);
    const bool taken = *c.taken_as != '\0';
    EXPECT_EQ(taken, result.accepted);
    EXPECT_EQ(c.taken_as, result.status_action);
    EXPECT_EQ(taken || c.drop_when_refused, result.finished);
    EXPECT_EQ(taken, result.drop_accepted);
    EXPECT_EQ(c.taken_as, result.finished_action);
    if (taken) {
      ASSERT_TRUE(LogReaches("Drag test: drop ", ++drops));
      EXPECT_EQ(std::string("Drag test: drop ") + (c.zone == kCopy ? "copy" : "move") +
                    " files=1",
                LogLines("Drag test: drop ").back().substr(
                    LogLines("Drag test: drop ").back().find("Drag test: ")));
    }
  }
  // A drop the page refused reaches it as the drag leaving, never as a drop.
  EXPECT_TRUE(LogReaches("Drag test: dragleave refuse", 2));
  EXPECT_EQ(drops, LogLines("Drag test: drop ").size());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DragDropTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WindowManager" : "NoWindowManager";
                         });
INSTANTIATE_TEST_SUITE_P(WindowManagers, DragAnswerTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WindowManager" : "NoWindowManager";
                         });

}  // namespace
}  // namespace lwv_e2e
