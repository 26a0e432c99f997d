/*
 * Checks how the mouse automation commands parse comma-separated arguments into press, release,
 * move and wheel actions, using tables rendered as text by the shared test support. The pieces are
 * a button, coordinates or a control name, optional offsets, and one modifier piece, where several
 * modifiers join with '|'. Commands that act at a point reject negative positions. Release and
 * wheel instead accept a missing point or -1,-1, which they store as -2,-2. The last test checks
 * that rejected points are logged.
 */
#include "shell/automation/mouse_commands.h"

#include <gtest/gtest.h>

#include "tests/shell/automation/automation_test_support.h"
#include "tests/support/log_capture.h"

namespace lwv_test {
namespace {

using namespace lwv_shell::automation;

// The button matches without regard to case and must have no blank before it, and a number must
// have nothing after it. Coordinates must fit an int and be non-negative for a press or click. On
// MouseUp the point is optional, but a single -1 alone fails. Clicks repeat once, double clicks
// twice, and MouseDrag allows negative points.
TEST(MouseCommandsTest, PointCommands) {
  ExpectCommandSyntax({
      {Make<MouseDown>, "left, 10, 20", "press left at 10,20 x1 m0"},
      {Make<MouseDown>, "RIGHT,0,0, shift", "press right at 0,0 x1 m1026"},
      {Make<MouseDown>, "middle, 1, 2, Shift | CONTROL", "press middle at 1,2 x1 m1030"},
      {Make<MouseDown>, " left, 10, 20", ""},  // the button stands alone
      {Make<MouseDown>, "left, 10, 20 ", ""},  // nothing after a number
      {Make<MouseDown>, "left, -1, -1", ""},
      {Make<MouseDown>, "left, 10", ""},
      {Make<MouseDown>, "left, 1, 2, shift, alt", ""},
      {Make<MouseDown>, "center, 1, 2", ""},
      {Make<MouseDown>, "left, 1, 2, hyper", ""},
      {Make<MouseDown>, "left, 2147483648, 0", ""},  // beyond int
      {Make<MouseDown>, "", ""},
      {Make<MouseUp>, "right", "release right at -2,-2 x1 m0"},
      {Make<MouseUp>, "right, -1, -1", "release right at -2,-2 x1 m0"},
      {Make<MouseUp>, "middle, 3, 4, control", "release middle at 3,4 x1 m1028"},
      {Make<MouseUp>, "right, -1, 5", ""},
      {Make<MouseUp>, " right", ""},
      {Make<MouseClick>, "left, 10, 20", "press left at 10,20 x1 m0 | release left at 10,20 x1 m0"},
      {Make<MouseClick>, "left, -1, -1", ""},
      {Make<MouseDoubleClick>, "left, 5, 6, alt",
       "press left at 5,6 x2 m1032 | release left at 5,6 x2 m1032"},
      {Make<MouseDrag>, "left, 1, 2, 30, 40, command",
       "press left at 1,2 x1 m1152 | release left at 30,40 x1 m1152"},
      {Make<MouseDrag>, "right, -5, 2, 3, -4",
       "press right at -5,2 x1 m0 | release right at 3,-4 x1 m0"},
      {Make<MouseDrag>, "left, 1, 2, 3", ""},
      {Make<MouseDrag>, "left, 1, 2, 3, 4, shift, alt", ""},
  });
}

// MouseMove's third piece, absolute or relative, is compared with blanks removed and case ignored.
// Blanks are also dropped from a control name ("save button" becomes savebutton), and a missing
// offset is -1. MouseWheel's position follows MouseUp's rule.
TEST(MouseCommandsTest, MovesAndWheelTurns) {
  ExpectCommandSyntax({
      {Make<MouseMove>, "10, -20", "move at 10,-20 m0"},
      {Make<MouseMove>, "5, 5, Relative", "move at 5,5 relative m0"},
      {Make<MouseMove>, "5, 5, rel ative", "move at 5,5 relative m0"},
      {Make<MouseMove>, "5, 5, absolute, alt", "move at 5,5 m1032"},
      {Make<MouseMove>, "5, 5, sideways", ""},
      {Make<MouseMove>, "5", ""},
      {Make<MouseMove>, "5, 5, relative, shift, alt", ""},
      {Make<MouseMoveToControl>, "save button", "move on savebutton -1,-1 m0"},
      {Make<MouseMoveToControl>, "save, 3", "move on save 3,-1 m0"},
      {Make<MouseMoveToControl>, "save, 3, -4, shift", "move on save 3,-4 m1026"},
      {Make<MouseMoveToControl>, " , 3", ""},
      {Make<MouseMoveToControl>, "save, x", ""},
      {Make<MouseWheel>, "10, 20, 0, -120", "wheel at 10,20 by 0,-120 m0"},
      {Make<MouseWheel>, "-1, -1, 0, 5, shift", "wheel at -2,-2 by 0,5 m1026"},
      {Make<MouseWheel>, "-1, 3, 0, 5", ""},
      {Make<MouseWheel>, "1, 2, 3", ""},
      {Make<MouseWheel>, "1, 2, 3, 4, shift, alt", ""},
  });
}

// A control click presses on the control and releases at -2,-2 with the same count and modifiers.
// The third and fourth pieces are offsets, so a modifier there is not a number and fails;
// modifiers are read only as the fifth piece.
TEST(MouseCommandsTest, ControlCommands) {
  ExpectCommandSyntax({
      {Make<MouseClickControl>, "left, save_button",
       "press left on save_button -1,-1 x1 m0 | release left at -2,-2 x1 m0"},
      // A third piece is the x offset, never the modifiers.
      {Make<MouseClickControl>, "left, save_button, 5",
       "press left on save_button 5,-1 x1 m0 | release left at -2,-2 x1 m0"},
      {Make<MouseClickControl>, "left, save_button, shift", ""},
      {Make<MouseClickControl>, "left, save _button, 5, 6, shift",
       "press left on save_button 5,6 x1 m1026 | release left at -2,-2 x1 m1026"},
      {Make<MouseClickControl>, "left,  ", ""},
      {Make<MouseClickControl>, "left", ""},
      {Make<MouseClickControl>, "left, a, 1, 2, shift, x", ""},
      {Make<MouseDoubleClickControl>, "right, item",
       "press right on item -1,-1 x2 m0 | release right at -2,-2 x2 m0"},
      {Make<MouseTripleClickControl>, "left, text",
       "press left on text -1,-1 x3 m0 | release left at -2,-2 x3 m0"},
      {Make<MouseDownOnControl>, "right, menu", "press right on menu -1,-1 x1 m0"},
      {Make<MouseUpOnControl>, "right, menu, 0, 0", "release right on menu 0,0 x1 m0"},
      {Make<MouseUpOnControl>, "up, menu", ""},
  });
}

// The log names the two position pieces as written; for MouseWheel these are its first two.
TEST(MouseCommandsTest, NegativePointsAreLoggedWithTheirCoordinates) {
  ScopedLogCapture log;
  MouseClick click;
  EXPECT_FALSE(click.ParseArguments("left, -1, -1"));
  EXPECT_TRUE(log.Contains("Automation: Invalid mouse coordinates in script.-1, -1"));
  MouseWheel wheel;
  EXPECT_FALSE(wheel.ParseArguments("-1, 7, 0, 1"));
  EXPECT_TRUE(log.Contains("Automation: Invalid mouse coordinates in script.-1, 7"));
}

}  // namespace
}  // namespace lwv_test
