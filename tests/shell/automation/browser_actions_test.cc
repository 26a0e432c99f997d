// Browser actions played from a script thread against the main browser,
// with the in-process engine acting as the page: the input events each
// action sends, in order, with the pauses between them (seen through the
// actions' SleepMs seam instead of waited for); browser coordinates from
// zoom and dev toolbar; the process-wide mouse state; control lookups with
// their retries, time-outs and unusable replies.

#include "shell/automation/browser_actions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/shell/automation/automation_input_fixture.h"

namespace {

using cef_runtime::InProcessEngine;
using lwv_shell::automation::BrowserActionBase;
using lwv_shell::automation::GetHeldButtonFlag;
using lwv_shell::automation::GetLastMousePosition;
using lwv_shell::automation::KeyboardAction;
using lwv_shell::automation::LwvKeyCode;
using lwv_shell::automation::MouseClickAction;
using lwv_shell::automation::MouseMoveAction;
using lwv_shell::automation::MouseWheelAction;
using lwv_shell::automation::SleepAction;
using lwv_test::ReplyValue;

constexpr int kLeft = 0;
constexpr int kPress = MouseClickAction::kPress;
constexpr int kRelease = MouseClickAction::kRelease;
constexpr int kCurrent = lwv_shell::automation::kCurrentMousePosition;

std::string Describe(const InProcessEngine::InputRecord& input) {
  char text[160];
  const auto& m = input.mouse;
  switch (input.kind) {
    case InProcessEngine::InputRecord::kMouseMove:
      std::snprintf(text, sizeof(text), "move %d,%d m%u", m.x, m.y, m.modifiers);
      break;
    case InProcessEngine::InputRecord::kMouseClick:
      std::snprintf(text, sizeof(text), "%s b%d %d,%d m%u c%d", input.mouse_up ? "up" : "down",
                    static_cast<int>(input.button), m.x, m.y, m.modifiers, input.click_count);
      break;
    case InProcessEngine::InputRecord::kMouseWheel:
      std::snprintf(text, sizeof(text), "wheel %d,%d d%d,%d m%u", m.x, m.y, input.delta_x,
                    input.delta_y, m.modifiers);
      break;
    case InProcessEngine::InputRecord::kKey: {
      const auto& k = input.key;
      std::snprintf(text, sizeof(text), "key t%d m%u vk%#x native%#x ch%#x/%#x sys%d",
                    static_cast<int>(k.type), k.modifiers, k.windows_key_code,
                    k.native_key_code, static_cast<unsigned>(k.character),
                    static_cast<unsigned>(k.unmodified_character), k.is_system_key ? 1 : 0);
      break;
    }
  }
  return text;
}

class BrowserActionsTest : public lwv_test::AutomationInputTest {
 protected:
  // Wraps an action so that its pauses are recorded, with the number of
  // input events the page had seen by then, instead of slept.
  template <class Action>
  class Timed : public Action {
   public:
    template <class... Args>
    Timed(BrowserActionsTest* test, Args&&... args)
        : Action(std::forward<Args>(args)...), test_(test) {}
    void SleepMs(int ms) override { test_->RecordSleep(ms); }

   private:
    BrowserActionsTest* test_;
  };

  template <class Action, class... Args>
  std::unique_ptr<BrowserActionBase> Make(Args&&... args) {
    return std::unique_ptr<BrowserActionBase>(
        new Timed<Action>(this, std::forward<Args>(args)...));
  }

  void RecordSleep(int ms) {
    const size_t inputs = Input().size();
    std::lock_guard<std::mutex> lock(sleeps_mutex_);
    sleeps_.push_back({inputs, ms});
  }

  // Forgets the pauses recorded so far; the number of input events the
  // page has seen, for Timeline.
  size_t Mark() {
    std::lock_guard<std::mutex> lock(sleeps_mutex_);
    sleeps_.clear();
    return Input().size();
  }

  // Performs the actions in order on a script thread; their results.
  std::vector<bool> Play(const std::vector<BrowserActionBase*>& actions) {
    std::vector<bool> results;
    EXPECT_TRUE(RunOnScriptThread([&] {
      for (BrowserActionBase* action : actions) results.push_back(action->Perform(client_));
    }));
    return results;
  }
  bool PlayOne(BrowserActionBase* action) {
    std::vector<bool> results = Play(std::vector<BrowserActionBase*>{action});
    return !results.empty() && results[0];
  }

  // What the page saw from its `from`th input event on (see Mark) and the
  // pauses in between, e.g. {"move 10,44 m0", "sleep 200", "down b0 10,44 m16 c1"}.
  std::vector<std::string> Timeline(size_t from = 0) {
    std::vector<InProcessEngine::InputRecord> input = Input();
    std::vector<std::pair<size_t, int>> sleeps;
    {
      std::lock_guard<std::mutex> lock(sleeps_mutex_);
      sleeps = sleeps_;
    }
    std::vector<std::string> timeline;
    size_t next_sleep = 0;
    for (size_t i = 0; i <= input.size(); ++i) {
      for (; next_sleep < sleeps.size() && sleeps[next_sleep].first <= i; ++next_sleep) {
        timeline.push_back("sleep " + std::to_string(sleeps[next_sleep].second));
      }
      if (i < input.size() && i >= from) timeline.push_back(Describe(input[i]));
    }
    return timeline;
  }

  std::mutex sleeps_mutex_;
  std::vector<std::pair<size_t, int>> sleeps_;
};

TEST_F(BrowserActionsTest, APressAMoveAndAReleaseDragWithInterpolatedSteps) {
  ASSERT_TRUE(OpenPage(0, true));
  auto press = Make<MouseClickAction>(10, 10, kLeft, kPress, 2, 0u);
  auto drag = Make<MouseMoveAction>(110, 10, false, 0u);
  auto release = Make<MouseClickAction>(kCurrent, kCurrent, kLeft, kRelease, 2, 0u);

  ASSERT_EQ((std::vector<bool>{true}), Play({press.get()}));
  EXPECT_EQ(16, GetHeldButtonFlag());
  ASSERT_EQ((std::vector<bool>{true, true}), Play({drag.get(), release.get()}));
  EXPECT_EQ(0, GetHeldButtonFlag());
  int x = 0;
  int y = 0;
  GetLastMousePosition(&x, &y);
  EXPECT_EQ(110, x);
  EXPECT_EQ(44, y);

  // The toolbar's 34 pixels lie above the page; the first move has nothing
  // to start from, so it jumps. 100 pixels take 11 steps, 80 ms apart, all
  // carrying the held button; the release moves there once more without.
  const std::vector<std::string> expected = {
      "move 10,44 m0",        "sleep 200",     "down b0 10,44 m16 c2", "sleep 100",
      "move 18,44 m16",       "sleep 80",      "move 27,44 m16",       "sleep 80",
      "move 35,44 m16",       "sleep 80",      "move 43,44 m16",       "sleep 80",
      "move 52,44 m16",       "sleep 80",      "move 60,44 m16",       "sleep 80",
      "move 68,44 m16",       "sleep 80",      "move 77,44 m16",       "sleep 80",
      "move 85,44 m16",       "sleep 80",      "move 93,44 m16",       "sleep 80",
      "move 102,44 m16",      "sleep 80",      "move 110,44 m16",      "sleep 200",
      "up b0 110,44 m0 c2",   "move 110,44 m0", "sleep 200",           "sleep 200",
      "sleep 100",
  };
  EXPECT_EQ(expected, Timeline());
}

// Zoom 1.5 with the toolbar: script points are moved below the toolbar and
// scaled; relative moves are scaled but not moved; a move of a pixel is a
// single event.
TEST_F(BrowserActionsTest, ScriptPointsBecomeBrowserCoordinates) {
  ASSERT_TRUE(OpenPage(150, true));
  ASSERT_DOUBLE_EQ(1.5, client_->GetZoomFactor());
  auto press = Make<MouseClickAction>(10, 20, kLeft, kPress, 1, 0u);
  auto release = Make<MouseClickAction>(10, 20, kLeft, kRelease, 1, 0u);
  auto relative = Make<MouseMoveAction>(2, -2, true, 8u);
  ASSERT_EQ((std::vector<bool>{true, true, true}),
            Play({press.get(), release.get(), relative.get()}));
  EXPECT_EQ((std::vector<std::string>{"move 15,81 m0", "sleep 200", "down b0 15,81 m16 c1",
                                      "sleep 100", "up b0 15,81 m0 c1", "move 15,81 m0",
                                      "sleep 200", "sleep 200", "sleep 100",
                                      // (2, -2) x 1.5 from (15, 81), no toolbar; each step
                                      // adds a half before cutting towards zero.
                                      "move 16,81 m8", "sleep 80", "move 17,80 m8", "sleep 80",
                                      "move 17,80 m8", "sleep 80", "move 18,78 m8",
                                      "sleep 200"}),
            Timeline());

  const size_t before = Mark();
  auto one_pixel = Make<MouseMoveAction>(1, 0, true, 0u);  // 1.5 pixels
  auto wheel = Make<MouseWheelAction>(kCurrent, kCurrent, 0, -120, 4u);
  auto wheel_elsewhere = Make<MouseWheelAction>(12, 18, 3, 0, 0u);
  ASSERT_EQ((std::vector<bool>{true, true, true}),
            Play({one_pixel.get(), wheel.get(), wheel_elsewhere.get()}));
  EXPECT_EQ((std::vector<std::string>{"move 19,78 m0", "sleep 200",
                                      // At the current position: no move first.
                                      "wheel 19,78 d0,-120 m4", "sleep 20",
                                      // Elsewhere: the pointer goes there first.
                                      "move 18,78 m0", "sleep 200", "wheel 18,78 d3,0 m0",
                                      "sleep 20"}),
            Timeline(before));
}

// What cannot be played in a new process: the mouse position is unknown.
TEST_F(BrowserActionsTest, ActionsThatNeedTheMousePositionFailWhileItIsUnknown) {
  ASSERT_TRUE(OpenPage(0, false));
  struct Case {
    const char* name;
    std::unique_ptr<BrowserActionBase> action;
    const char* error;
  };
  Case cases[] = {
      {"release at the current position",
       Make<MouseClickAction>(kCurrent, kCurrent, kLeft, kRelease, 1, 0u),
       "Automation: Cannot mouse up at current mouse position. The current mouse position has "
       "not been initialized."},
      {"wheel at the current position", Make<MouseWheelAction>(kCurrent, kCurrent, 0, 5, 0u),
       "Automation: Cannot MouseWheel at current mouse position. The current mouse position "
       "has not been initialized."},
      {"relative move", Make<MouseMoveAction>(5, 5, true, 0u),
       "Automation: The first mouse move cannot be relative."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PlayOne(c.action.get()));
    EXPECT_EQ(1, CountLog(c.error));
  }
  EXPECT_TRUE(Timeline().empty());

  // Once any mouse event was sent, the same actions play.
  auto move = Make<MouseMoveAction>(5, 5, false, 0u);
  auto relative = Make<MouseMoveAction>(1, 0, true, 0u);
  auto release = Make<MouseClickAction>(kCurrent, kCurrent, kLeft, kRelease, 1, 0u);
  EXPECT_EQ((std::vector<bool>{true, true, true}),
            Play({move.get(), relative.get(), release.get()}));
  EXPECT_EQ((std::vector<std::string>{"move 5,5 m0", "sleep 200", "move 6,5 m0", "sleep 200",
                                      "up b0 6,5 m0 c1", "move 6,5 m0", "sleep 200",
                                      "sleep 200", "sleep 100"}),
            Timeline());
}

TEST_F(BrowserActionsTest, KeyEventsCarryVirtualKeyCodesAndKeysyms) {
  ASSERT_TRUE(OpenPage(0, true));
  struct Case {
    const char* name;
    std::unique_ptr<BrowserActionBase> action;
    const char* event;  // t0 raw key down, t2 key up, t3 character
  };
  const LwvKeyCode tab = lwv_shell::automation::LWV_KEY_TAB;
  const LwvKeyCode option = lwv_shell::automation::LWV_KEY_OPTION;
  const LwvKeyCode enter = lwv_shell::automation::LWV_KEY_ENTER;
  const LwvKeyCode control = lwv_shell::automation::LWV_KEY_CONTROL;
  Case cases[] = {
      {"a down", Make<KeyboardAction>(0, 'a', 0), "key t0 m0 vk0x41 native0x61 ch0x61/0x61 sys0"},
      {"A up: shift is added", Make<KeyboardAction>(1, 'A', 0),
       "key t2 m2 vk0x41 native0x41 ch0x41/0x41 sys0"},
      {"a typed with shift held", Make<KeyboardAction>(2, 'a', 2),
       "key t3 m2 vk0x41 native0x41 ch0x41/0x41 sys0"},
      {"double quote", Make<KeyboardAction>(0, '"', 0),
       "key t0 m2 vk0xde native0x22 ch0x22/0x22 sys0"},
      {"single quote", Make<KeyboardAction>(0, '\'', 0),
       "key t0 m0 vk0xde native0x27 ch0x27/0x27 sys0"},
      {"a byte of UTF-8", Make<KeyboardAction>(0, '\xc3', 0), "key t0 m0 vk0 native0 ch0/0 sys0"},
      {"tab down", Make<KeyboardAction>(0, tab, 0), "key t0 m0 vk0x9 native0xff09 ch0/0 sys0"},
      {"option up", Make<KeyboardAction>(1, option, 8), "key t2 m8 vk0 native0xffe9 ch0/0 sys0"},
      {"enter as a character", Make<KeyboardAction>(2, enter, 0),
       "key t3 m0 vk0xd native0xd ch0xd/0xd sys0"},
      {"control down", Make<KeyboardAction>(0, control, 4),
       "key t0 m4 vk0x11 native0xffe3 ch0/0 sys0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Mark();
    EXPECT_TRUE(PlayOne(c.action.get()));
    EXPECT_EQ((std::vector<std::string>{c.event, "sleep 20"}), Timeline(before));
  }
  EXPECT_EQ(1, CountLog("Automation: Unknown keycode:0"));
}

// Actions but a pause need the main browser.
TEST_F(BrowserActionsTest, WithoutAClientOnlyAPausePlays) {
  auto sleep = Make<SleepAction>(250);
  EXPECT_TRUE(sleep->Perform(nullptr));
  EXPECT_EQ(250, sleeps_.at(0).second);
  std::unique_ptr<BrowserActionBase> others[] = {
      Make<MouseClickAction>(1, 1, kLeft, kPress, 1, 0u),
      Make<MouseMoveAction>(1, 1, false, 0u),
      Make<MouseMoveAction>(std::string("okButton"), -1, -1, 0u),
      Make<MouseWheelAction>(1, 1, 0, 1, 0u),
      Make<KeyboardAction>(0, 'a', 0),
  };
  for (auto& action : others) EXPECT_FALSE(action->Perform(nullptr));
  EXPECT_EQ(1u, sleeps_.size());
  int x = 0;
  int y = 0;
  GetLastMousePosition(&x, &y);
  EXPECT_EQ(-1, x);
  EXPECT_EQ(-1, y);
}

// ---- Control lookups ----

class ControlLookupTest : public BrowserActionsTest {
 protected:
  void AnswerLookups(std::vector<std::vector<ReplyValue>> replies) {
    AnswerInTurn("initiateControlLookup", "controlLookupCompleted", std::move(replies));
  }
};

TEST_F(ControlLookupTest, OffsetsPointIntoTheControlsRectangle) {
  ASSERT_TRUE(OpenPage(0, true));
  AnswerLookups({{"okButton", 100, 50, 40, 20}});
  struct Case {
    int offset_x;
    int offset_y;
    const char* move;
  };
  // No toolbar offset: the rectangle is in page coordinates already.
  const Case cases[] = {
      {-1, -1, "move 120,60 m0"},   // the middle
      {0, -5, "move 100,50 m0"},    // below 1: the left and top edges
      {5, 7, "move 105,57 m0"},     // inside
      {100, 100, "move 140,70 m0"}, // beyond: the right and bottom edges
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    lwv_shell::automation::ResetMouseState();
    const size_t before = Mark();
    auto move = Make<MouseMoveAction>(std::string("okButton"), c.offset_x, c.offset_y, 0u);
    EXPECT_TRUE(PlayOne(move.get()));
    EXPECT_EQ((std::vector<std::string>{c.move, "sleep 200"}), Timeline(before));
  }
  // Each lookup asked once, with the id and then the request id.
  std::vector<lwv_test::ReceivedMessage> asked = page_->Named("initiateControlLookup");
  ASSERT_EQ(4u, asked.size());
  ASSERT_EQ(2u, asked[0].args.size());
  EXPECT_EQ("s:okButton", asked[0].args[0]);
  EXPECT_EQ(0u, asked[0].args[1].find("i:"));
  EXPECT_EQ(4, CountLog("Automation: Control location lookup started for okButton"));
  EXPECT_EQ(4, CountLog("Control location lookup returned left=100 top=50 width=40 height=20"));
}

// A click on a control: pressed after a lookup scaled by the zoom, released
// where the mouse is.
TEST_F(ControlLookupTest, AControlClickIsScaledByTheZoomAndReleasedInPlace) {
  ASSERT_TRUE(OpenPage(150, true));
  AnswerLookups({{"okButton", 100.9, 50.2, 40.0, 20.5}});  // numbers are cut
  auto press = Make<MouseClickAction>(std::string("okButton"), -1, -1, kLeft, kPress, 1, 0u);
  auto release = Make<MouseClickAction>(kCurrent, kCurrent, kLeft, kRelease, 1, 0u);
  EXPECT_EQ((std::vector<bool>{true, true}), Play({press.get(), release.get()}));
  EXPECT_EQ((std::vector<std::string>{"move 180,90 m0", "sleep 200", "down b0 180,90 m16 c1",
                                      "sleep 100", "up b0 180,90 m0 c1", "move 180,90 m0",
                                      "sleep 200", "sleep 200", "sleep 100"}),
            Timeline());
}

TEST_F(ControlLookupTest, EmptyAnswersAreRetriedAfterTheRetryDelay) {
  ASSERT_TRUE(OpenPage(0, false));
  // Width 0, then strings where numbers belong (as good as empty), then
  // the control.
  AnswerLookups({{"okButton", 10, 10, 0, 20},
                 {"okButton", "10", "10", "40", "20"},
                 {"okButton", 10, 10, 40, 20}});
  auto move = Make<MouseMoveAction>(std::string("okButton"), -1, -1, 0u);
  EXPECT_TRUE(PlayOne(move.get()));
  EXPECT_EQ((std::vector<std::string>{"sleep 1000", "sleep 1000", "move 30,20 m0",
                                      "sleep 200"}),
            Timeline());
  EXPECT_EQ(3u, page_->Named("initiateControlLookup").size());
  EXPECT_EQ(2, CountLog("Automation:   Control location lookup returned an empty rect"));
  EXPECT_EQ(2, CountLog("Automation:    Control location lookup being retried for okButton"));
}

TEST_F(ControlLookupTest, ALookupFailsAfterItsLastAttempt) {
  ASSERT_TRUE(OpenPage(0, false));
  struct Case {
    const char* name;
    std::vector<std::vector<ReplyValue>> replies;  // none: the page never answers
    const char* warning;
  };
  const Case cases[] = {
      {"empty rectangles", {{"okButton", 10, 10, 40, 0}},
       "Automation:   Control location lookup returned an empty rect"},
      {"no answer", {{}}, "Automation:   Control location lookup timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerLookups(c.replies);
    const size_t asked = page_->Named("initiateControlLookup").size();
    const int warnings = CountLog(c.warning);
    const int failures = CountLog("Control location lookup failed for id okButton. No control found.");
    auto press = Make<MouseClickAction>(std::string("okButton"), -1, -1, kLeft, kPress, 1, 0u);
    auto* lookup = static_cast<MouseClickAction*>(press.get());
    lookup->set_retries(2);
    lookup->set_retry_delay_ms(0);
    lookup->set_timeout_ms(50);
    EXPECT_FALSE(PlayOne(press.get()));
    EXPECT_EQ(asked + 3, page_->Named("initiateControlLookup").size());
    EXPECT_EQ(warnings + 3, CountLog(c.warning));
    EXPECT_EQ(failures + 1,
              CountLog("Control location lookup failed for id okButton. No control found."));
  }
  EXPECT_TRUE(Timeline().empty());
}

TEST(ControlRectTest, UnusableRepliesReadAsEmpty) {
  int rect[4] = {7, 7, 7, 7};
  EXPECT_FALSE(lwv_shell::automation::ReadControlRect(nullptr, rect));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), std::vector<int>(rect, rect + 4));

  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("controlLookupCompleted");
  EXPECT_FALSE(lwv_shell::automation::ReadControlRect(reply, rect));
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  args->SetString(0, "okButton");
  args->SetInt(1, 1);
  args->SetInt(2, 2);
  args->SetInt(3, 3);
  EXPECT_FALSE(lwv_shell::automation::ReadControlRect(reply, rect));
  args->SetDouble(4, -4.9);
  EXPECT_TRUE(lwv_shell::automation::ReadControlRect(reply, rect));
  EXPECT_EQ((std::vector<int>{1, 2, 3, -4}), std::vector<int>(rect, rect + 4));
  args->SetDouble(1, 1e300);
  EXPECT_TRUE(lwv_shell::automation::ReadControlRect(reply, rect));
  EXPECT_EQ(2147483647, rect[0]);
}

}  // namespace
