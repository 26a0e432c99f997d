// The script recorder: its composition rules (key repeats, modifier keys,
// key presses, clicks, drags and control clicks) on event lists; the
// receiver methods against the client with the in-process engine acting
// as the web application that names the control under a click; recording
// with a monitor through Start and Stop; and a whole recording of real X11
// input given to the main window.

#include "shell/automation/script_recorder.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/automation/os_keyboard_utils.h"
#include "shell/core/main_window_holder.h"
#include "tests/shell/automation/automation_input_fixture.h"
#include "tests/support/x11_fake_input.h"
#include "tests/support/x11_private_server.h"
#include "tests/support/x11_windows.h"

namespace {

using lwv_shell::automation::InputMonitor;
using lwv_shell::automation::InputReceiver;
using lwv_shell::automation::RecordedEvent;
using lwv_shell::automation::ScriptRecorder;
using lwv_test::ReplyValue;

constexpr int kDown = 0;
constexpr int kUp = 1;
constexpr int kShiftKey = lwv_shell::automation::LWV_KEY_SHIFT;
constexpr int kControlKey = lwv_shell::automation::LWV_KEY_CONTROL;
constexpr int kCommandKey = lwv_shell::automation::LWV_KEY_COMMAND;
constexpr int kTabKey = lwv_shell::automation::LWV_KEY_TAB;

RecordedEvent Char(int action, char character, int modifiers = 0) {
  RecordedEvent event;
  event.kind = RecordedEvent::kKeyCharacter;
  event.key_action = action;
  event.character = character;
  event.modifiers = modifiers;
  return event;
}

RecordedEvent Key(int action, int key_code, int modifiers = 0) {
  RecordedEvent event;
  event.kind = RecordedEvent::kKeyCode;
  event.key_action = action;
  event.key_code = key_code;
  event.modifiers = modifiers;
  return event;
}

RecordedEvent Button(bool release, int x, int y, const std::string& control = "",
                     int button = 0) {
  RecordedEvent event;
  event.kind = RecordedEvent::kMouseButton;
  event.release = release ? 1 : 0;
  event.x = x;
  event.y = y;
  event.button = button;
  if (!control.empty()) {
    event.control_id = control;
    event.control_left = 100;
    event.control_top = 50;
    event.control_width = 40;
    event.control_height = 20;
  }
  return event;
}

RecordedEvent Wheel(int x, int y, int delta_x, int delta_y) {
  RecordedEvent event;
  event.kind = RecordedEvent::kMouseWheel;
  event.x = x;
  event.y = y;
  event.delta_x = delta_x;
  event.delta_y = delta_y;
  return event;
}

TEST(ScriptCompositionTest, EventsMergeIntoScriptLines) {
  struct Case {
    const char* name;
    std::vector<RecordedEvent> events;
    const char* script;
  };
  const Case cases[] = {
      {"nothing", {}, ""},
      {"shift folds into the key press",
       {Key(kDown, kShiftKey), Char(kDown, 'a'), Char(kUp, 'a'), Key(kUp, kShiftKey)},
       "KeyPress('a', shift)\n"},
      {"control-y is redo",
       {Key(kDown, kControlKey), Char(kDown, 'y'), Char(kUp, 'y'), Key(kUp, kControlKey)},
       "SelectMenuItem(menu_edit|menu_edit_redo)\n"},
      {"control-shift-y is not",
       {Key(kDown, kControlKey), Key(kDown, kShiftKey), Char(kDown, 'y'), Char(kUp, 'y'),
        Key(kUp, kShiftKey), Key(kUp, kControlKey)},
       "KeyPress('y', shift|control_command)\n"},
      {"a held key repeats its downs",
       {Char(kDown, 'a'), Char(kDown, 'a'), Char(kDown, 'a'), Char(kUp, 'a')},
       "KeyPress('a')\n"},
      {"repeats are found across other keys",
       {Char(kDown, 'a'), Char(kDown, 'b'), Char(kDown, 'a'), Char(kUp, 'b'), Char(kUp, 'a')},
       "KeyDown('a')\nKeyPress('b')\nKeyUp('a')\n"},
      {"a down after the up is a new press",
       {Char(kDown, 'a'), Char(kUp, 'a'), Char(kDown, 'a'), Char(kUp, 'a')},
       "KeyPress('a')\nKeyPress('a')\n"},
      {"named keys", {Key(kDown, kTabKey), Key(kUp, kTabKey)}, "KeyPress(tab)\n"},
      {"the command key is not folded",
       {Key(kDown, kCommandKey), Char(kDown, 'c', 128), Char(kUp, 'c', 128),
        Key(kUp, kCommandKey, 128)},
       "KeyDown(command)\nKeyPress('c', control_command)\nKeyUp(command, control_command)\n"},
      {"a click", {Button(false, 10, 10), Button(true, 10, 10)}, "MouseClick(left, 10, 10)\n"},
      {"a drag", {Button(false, 10, 10), Button(true, 50, 10)},
       "MouseDrag(left, 10, 10, 50, 10)\n"},
      {"a click with control held",
       {Key(kDown, kControlKey), Button(false, 1, 2, "", 2), Button(true, 1, 2, "", 2),
        Key(kUp, kControlKey)},
       "MouseClick(right, 1, 2, control_command)\n"},
      {"a tool", {Button(false, 105, 56, "tool_pen"), Button(true, 120, 60, "tool_pen")},
       "SelectTool(tool_pen)\n"},
      {"a click on a control",
       {Button(false, 105, 56, "okButton"), Button(true, 105, 56, "okButton")},
       "MouseClickControl(left, okButton, 5, 6)\n"},
      {"a drag on a control stays as it is",
       {Button(false, 105, 56, "okButton"), Button(true, 115, 56, "okButton")},
       "MouseDownOnControl(left, okButton, 5, 6)\nMouseUpOnControl(left, okButton, 15, 6)\n"},
      {"a press and a release on different controls",
       {Button(false, 105, 56, "okButton"), Button(true, 105, 56, "")},
       "MouseDownOnControl(left, okButton, 5, 6)\nMouseUp(left, 105, 56)\n"},
      {"a single event is taken as it is", {Key(kDown, kShiftKey)}, "KeyDown(shift)\n"},
      {"a character event alone is an empty line", {Char(2, 'a')}, "\n"},
      {"wheel turns", {Wheel(3, 4, 0, -120), Wheel(3, 4, 120, 0)},
       "MouseWheel(3, 4, 0, -120)\nMouseWheel(3, 4, 120, 0)\n"},
      {"a held button alone names no modifier",
       {Char(kDown, 'x', 16), Char(kUp, 'x', 16)}, "KeyPress('x')\n"},
      {"keys without a script name are empty lines",
       {Key(kDown, 30), Key(kUp, 30), Button(false, 1, 1, "", 7)}, "\n\n\n"},
      {"keys never released keep their first down",
       {Char(kDown, 'a'), Key(kDown, kTabKey), Char(kDown, 'a'), Key(kDown, kTabKey),
        Char(kDown, 'b')},
       "KeyDown('a')\nKeyDown(tab)\nKeyDown('b')\n"},
      {"a repeat between a key's ups is a new down",
       {Char(kUp, 'a'), Char(kDown, 'a'), Char(kUp, 'a'), Char(kUp, 'a'), Char(kDown, 'a'),
        Char(kDown, 'a')},
       "KeyUp('a')\nKeyPress('a')\nKeyUp('a')\nKeyDown('a')\n"},
      {"a character event does not end a key's repeats",
       {Char(kDown, 'a'), Char(2, 'a'), Char(kDown, 'a'), Char(kUp, 'a')},
       "KeyDown('a')\n\nKeyUp('a')\n"},
      {"a character and a named key of the same code are different keys",
       {Char(kDown, kTabKey), Key(kDown, kTabKey), Char(kDown, kTabKey), Key(kUp, kTabKey),
        Char(kUp, kTabKey)},
       "KeyDown('\r')\nKeyPress(tab)\nKeyUp('\r')\n"},
      {"a release pairs with the press just before it",
       {Button(false, 1, 1), Button(false, 2, 2), Button(true, 2, 2), Button(true, 1, 1),
        Button(true, 3, 3)},
       "MouseDown(left, 1, 1)\nMouseClick(left, 2, 2)\nMouseUp(left, 1, 1)\n"
       "MouseUp(left, 3, 3)\n"},
      {"an unmerged pair leaves its second event to the next",
       {Key(kDown, 30), Key(kUp, 30), Key(kUp, 30), Char(kDown, 'a'), Char(kUp, 'a'),
        Char(kUp, 'a'), Button(false, 1, 1, "", 7), Button(true, 1, 1, "", 7),
        Button(false, 105, 56, "okButton"), Button(true, 115, 56, "okButton"),
        Button(true, 115, 56, "okButton"), Button(false, 4, 4), Button(true, 4, 4)},
       "\n\n\nKeyPress('a')\nKeyUp('a')\n\n\nMouseDownOnControl(left, okButton, 5, 6)\n"
       "MouseUpOnControl(left, okButton, 15, 6)\nMouseUpOnControl(left, okButton, 15, 6)\n"
       "MouseClick(left, 4, 4)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.script, ScriptRecorder::ComposeScript(c.events));
  }
}

TEST(ScriptCompositionTest, LongRecordingsComposeLineForLine) {
  // A key held for minutes, or a local program that injects input while
  // recording is on, makes hundreds of thousands of events. Merging them
  // one removal at a time, each moving every later event, takes hours.
  constexpr int kSteps = 300000;
  std::vector<RecordedEvent> held(kSteps, Char(kDown, 'a'));
  held.push_back(Char(kUp, 'a'));
  std::vector<RecordedEvent> typed;
  std::vector<RecordedEvent> clicks;
  std::string typed_script;
  std::string click_script;
  for (int i = 0; i < kSteps; ++i) {
    const char character = static_cast<char>('a' + i % 26);
    typed.push_back(Char(kDown, character));
    typed.push_back(Char(kUp, character));
    typed_script += std::string("KeyPress('") + character + "')\n";
    clicks.push_back(Button(false, i, 7));
    clicks.push_back(Button(true, i, 7));
    click_script += "MouseClick(left, " + std::to_string(i) + ", 7)\n";
  }
  struct Case {
    const char* name;
    std::vector<RecordedEvent> events;
    std::string script;
  };
  Case cases[] = {
      {"a held key's repeats", std::move(held), "KeyPress('a')\n"},
      {"typed keys", std::move(typed), std::move(typed_script)},
      {"clicks", std::move(clicks), std::move(click_script)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = ScriptRecorder::ComposeScript(std::move(c.events));
    // Compared whole, but reported by its size: the texts run to megabytes.
    EXPECT_EQ(script.size(), c.script.size());
    EXPECT_TRUE(script == c.script);
  }
}

TEST(ScriptCompositionTest, ModifiersAreNamedInScriptOrder) {
  EXPECT_EQ("", ScriptRecorder::FormatModifiers(0));
  EXPECT_EQ("shift", ScriptRecorder::FormatModifiers(2));
  EXPECT_EQ("control_command", ScriptRecorder::FormatModifiers(4));
  EXPECT_EQ("control_command", ScriptRecorder::FormatModifiers(128 | 4));
  EXPECT_EQ("alt", ScriptRecorder::FormatModifiers(8));
  EXPECT_EQ("shift|control_command|alt", ScriptRecorder::FormatModifiers(8 | 128 | 2 | 64));
}

// ---- With the web application ----

// A monitor the test drives by calling the recorder itself.
class FakeMonitor : public InputMonitor {
 public:
  explicit FakeMonitor(std::vector<std::string>* log) : log_(log) {}
  bool Start(InputReceiver* receiver) override {
    log_->push_back(receiver ? "start" : "start without receiver");
    return true;
  }
  void Stop() override { log_->push_back("stop"); }

 private:
  std::vector<std::string>* log_;
};

// A recorder whose script output is kept for the test.
class CapturingRecorder : public ScriptRecorder {
 public:
  using ScriptRecorder::ScriptRecorder;
  void Output(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.push_back(text);
  }
  std::vector<std::string> Outputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> outputs_;
};

// ... with a fake monitor, or none.
class TestRecorder : public CapturingRecorder {
 public:
  TestRecorder(CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client, bool with_monitor)
      : CapturingRecorder(client), with_monitor_(with_monitor) {}
  std::unique_ptr<InputMonitor> CreateInputMonitor() override {
    if (!with_monitor_) return nullptr;
    return std::unique_ptr<InputMonitor>(new FakeMonitor(&monitor_log));
  }

  std::vector<std::string> monitor_log;

 private:
  const bool with_monitor_;
};

class ScriptRecorderTest : public lwv_test::AutomationInputTest {
 protected:
  // The page names the control under each point (see AnswerInTurn).
  void AnswerLookups(std::vector<std::vector<ReplyValue>> replies) {
    AnswerInTurn("automationIdFromPoint", "automationIdLookupCompleted", std::move(replies));
  }
};

// Zoom 1.5 with the dev toolbar: points are unzoomed, clicks on the toolbar
// dropped, and clicks outside a named control moved up by the toolbar.
TEST_F(ScriptRecorderTest, ClicksAreRecordedWithTheControlTheWebApplicationNames) {
  ASSERT_TRUE(OpenPage(150, true));
  AnswerLookups({{"okButton", 10, 50, 40, 20},
                 {"", 10, 50, 40, 20},
                 {"okButton", 10, 50, 0, 20},
                 {"okButton", 10.9, 50.2, 40.5, 20.0},
                 {}});
  TestRecorder recorder(client_, false);
  ASSERT_TRUE(RunOnScriptThread([&] {
    recorder.OnMouseButton(CefPoint(30, 50), 0, false, 0, 1);   // y 33: on the toolbar
    recorder.OnMouseButton(CefPoint(30, 90), 0, false, 0, 1);   // (20, 60) on okButton
    recorder.OnMouseButton(CefPoint(30, 90), 0, true, 16, 1);   // an unnamed control
    recorder.OnMouseButton(CefPoint(31, 91), 2, false, 0, 1);   // an empty rectangle
    recorder.OnMouseButton(CefPoint(30, 90), 1, false, 0, 2);   // numbers are cut
    recorder.OnMouseButton(CefPoint(30, 90), 0, false, 0, 1);   // no answer in time
    recorder.OnMouseWheel(CefPoint(30, 34), 0, 120, 0, 1);      // over the toolbar
    recorder.OnMouseWheel(CefPoint(30, 60), 0, 120, 4, 1);
    recorder.OnKeyChar(0, 'q', 2, 1);
    recorder.OnKeyCode(1, kTabKey, 0, 3);
  }));
  std::vector<std::string> lines;
  for (const RecordedEvent& event : recorder.GetEvents()) {
    lines.push_back(ScriptRecorder::FormatRecordedEvent(event));
  }
  EXPECT_EQ((std::vector<std::string>{"MouseDownOnControl(left, okButton, 10, 10)",
                                      "MouseUp(left, 20, 26)", "MouseDown(right, 20, 26)",
                                      "MouseDownOnControl(middle, okButton, 10, 10)",
                                      "MouseDown(left, 20, 26)", "MouseWheel(20, 6, 0, 120, control_command)",
                                      "KeyDown('q', shift)", "KeyUp(tab)"}),
            lines);
  EXPECT_EQ(2, recorder.GetEvents()[3].count);
  EXPECT_EQ(3, recorder.GetEvents()[7].count);

  // The page was asked about every click off the toolbar, in script
  // coordinates with the toolbar still in.
  std::vector<lwv_test::ReceivedMessage> asked = page_->Named("automationIdFromPoint");
  ASSERT_EQ(5u, asked.size());
  EXPECT_EQ("i:20", asked[0].args[0]);
  EXPECT_EQ("i:60", asked[0].args[1]);
  EXPECT_EQ(0u, asked[0].args[2].find("i:"));
  EXPECT_EQ(5, CountLog("Automation: Automation ID lookup started for 20, 60"));
  EXPECT_EQ(2, CountLog("Automation: Automation ID lookup returned id=okButton left=10 top=50 "
                        "width=40 height=20"));
  EXPECT_EQ(1, CountLog("Automation: Automation ID lookup failed for id okButton"));
  EXPECT_EQ(1, CountLog("Automation: Automation ID lookup timed out"));
}

TEST_F(ScriptRecorderTest, StopComposesWhatTheMonitorDeliveredAndOutputsIt) {
  ASSERT_TRUE(OpenPage(0, false));
  AnswerLookups({{"", 0, 0, 0, 0}});
  TestRecorder recorder(client_, true);
  recorder.Start();
  ASSERT_TRUE(RunOnScriptThread([&] {
    recorder.OnKeyCode(0, kShiftKey, 0, 1);
    recorder.OnKeyChar(0, 'a', 2, 1);
    recorder.OnKeyChar(0, 'a', 2, 1);
    recorder.OnKeyChar(1, 'a', 2, 1);
    recorder.OnKeyCode(1, kShiftKey, 2, 1);
    recorder.OnMouseButton(CefPoint(10, 10), 0, false, 0, 1);
    recorder.OnMouseButton(CefPoint(50, 10), 0, true, 16, 1);
  }));
  recorder.Stop();
  EXPECT_EQ((std::vector<std::string>{"start", "stop"}), recorder.monitor_log);
  EXPECT_EQ((std::vector<std::string>{"KeyPress('a', shift)\nMouseDrag(left, 10, 10, 50, 10)\n"}),
            recorder.Outputs());
  EXPECT_TRUE(recorder.GetEvents().empty());

  // A second recording starts afresh; one without events outputs nothing.
  recorder.Start();
  recorder.Stop();
  EXPECT_EQ(1u, recorder.Outputs().size());
  EXPECT_EQ(4u, recorder.monitor_log.size());
}

TEST_F(ScriptRecorderTest, WithoutAMonitorRecordingDoesNothing) {
  ASSERT_TRUE(OpenPage(0, false));
  TestRecorder recorder(client_, false);
  recorder.Start();
  recorder.OnKeyChar(0, 'a', 0, 1);  // nobody would call it; if someone did
  recorder.Stop();
  EXPECT_TRUE(recorder.Outputs().empty());
  EXPECT_EQ(1u, recorder.GetEvents().size());
}

// The whole way: the recorder's own monitor on a real X window standing for
// the main window, the user's input given to it (on a server of the test's
// own, since that input is the whole server's), the page naming the
// control under the click, and the script put out on Stop.
TEST_F(ScriptRecorderTest, RecordsTheMainWindowsRealInput) {
  ASSERT_TRUE(OpenPage(0, true));
  AnswerLookups({{"okButton", 25, 54, 40, 20}});
  lwv_test::X11PrivateServer server;
  ASSERT_TRUE(server.running());
  lwv_test::X11Windows x;
  ASSERT_TRUE(x.connected());
  lwv_test::X11FakeInput input;
  ASSERT_TRUE(input.connected());
  const unsigned long window = x.CreateWindow(0, 100, 50, 150, 100);
  lwv_shell::core::SetMainWindow(nullptr, window);
  input.Focus(window);

  CapturingRecorder recorder(client_);
  recorder.Start();
  // In the in-process engine the browser has no window of its own: points
  // are the main window's.
  input.Click(130, 110, 1);
  input.Key(XK_Shift_L, false);
  input.Type(XK_a);
  input.Key(XK_Shift_L, true);
  EXPECT_TRUE(runtime_.RunUntil([&] { return recorder.GetEvents().size() == 6; }));
  recorder.Stop();
  lwv_shell::core::SetMainWindow(nullptr, 0);
  EXPECT_EQ((std::vector<std::string>{"MouseClickControl(left, okButton, 5, 6)\n"
                                      "KeyPress('a', shift)\n"}),
            recorder.Outputs());
}

}  // namespace
