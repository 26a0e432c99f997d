// The real dialog program on a real X display: the dialog belongs to the
// shell's window, and closing it counts as cancel.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "dialog_manager/dialog_manager.h"
#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_fake_input.h"
#include "tests/support/x11_private_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "tests/support/x11_close_button.h"

namespace {

bool ProgramOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Windows of other programs may vanish while they are inspected.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

std::string WindowName(Display* display, Window window) {
  XTextProperty property;
  std::string name;
  if (XGetWMName(display, window, &property) && property.value) {
    name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return name;
}

// The shown top-level window named `name`, or None.
Window FindShownWindow(Display* display, const std::string& name) {
  Window root_return = None;
  Window parent_return = None;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children,
                  &count)) {
    return None;
  }
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && WindowName(display, children[i]) == name) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

Window TransientFor(Display* display, Window window) {
  Window owner = None;
  return XGetTransientForHint(display, window, &owner) ? owner : None;
}

// Waits for the dialog to be shown and given its parent, which may come a
// moment after it is shown. The limit is no measurement: it lets a run in
// which either never happens end and say so.
Window WaitForDialog(Display* display, const std::string& name, Window parent) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Window dialog = None;
  while (std::chrono::steady_clock::now() < give_up) {
    dialog = FindShownWindow(display, name);
    if (dialog != None && TransientFor(display, dialog) == parent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return dialog;
}

bool HasState(Display* display, Window window, const char* state_name) {
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom wanted = XInternAtom(display, state_name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) == Success &&
      data && format == 32) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

// A window of the shell's on the display named by DISPLAY, which the
// dialogs belong to while the object lives.
struct ShellWindow {
  ShellWindow() : display(XOpenDisplay(nullptr)) {
    if (!display) return;
    previous_handler = XSetErrorHandler(IgnoreXErrors);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    dialog_manager::Initialize(static_cast<long>(window));
  }
  ~ShellWindow() {
    if (!display) return;
    dialog_manager::Initialize(0);
    XDestroyWindow(display, window);
    XSetErrorHandler(previous_handler);
    XCloseDisplay(display);
  }
  Display* const display;
  Window window = None;
  XErrorHandler previous_handler = nullptr;
};

TEST(DialogOnDisplayTest, DialogIsModalToTheWindowAndClosingItCancels) {
  if (!ProgramOnPath("zenity")) GTEST_SKIP() << "zenity is not installed";
  // A display of its own: the display the test programs share may be
  // refusing new clients while many browsers and dialogs hold connections,
  // and their windows would share the screen with the dialogs here.
  lwv_test::X11PrivateServer server;
  ASSERT_TRUE(server.running());
  ShellWindow shell;
  ASSERT_NE(nullptr, shell.display) << "the private display took no connection";
  Display* const display = shell.display;
  const Window parent = shell.window;

  // zenity parents some kinds of dialog itself and leaves the file chooser
  // to the library; every kind must end up the same. The titles name this
  // process, as other tests may show dialogs on the same display.
  lwv_test::ScopedTempDir folder;
  const struct {
    const char* kind;
    std::function<bool(const char* title)> show;
  } dialogs[] = {
      {"Save \"it\"", [&folder](const char* title) {
         dialog_manager::StringList result;
         const bool chosen = dialog_manager::ShowFileSaveAsDialog(
             title, folder.path().c_str(), "-odd \"name\".txt", true, false, nullptr, 0, result);
         return chosen || result.GetTotalStrings() != 0;
       }},
      {"Open", [](const char* title) {
         dialog_manager::FileFilter filter;
         filter.set_name("Pictures");
         filter.AddExtension("*.png");
         dialog_manager::StringList result;
         return dialog_manager::ShowFileOpenDialog(title, true, &filter, 1, result);
       }},
      {"Folder", [](const char* title) {
         dialog_manager::StringList result;
         return dialog_manager::ShowDirectoryPickerDialog(title, result);
       }},
      {"Prompt", [](const char* title) {
         std::string typed;
         return dialog_manager::ShowPromptDialog(title, "<b>a_b</b>", "-x", &typed);
       }},
  };
  for (const auto& dialog : dialogs) {
    SCOPED_TRACE(dialog.kind);
    const std::string title = std::string(dialog.kind) + " " + std::to_string(getpid());
    std::atomic<bool> chosen{true};
    std::thread shown([&] { chosen = dialog.show(title.c_str()); });

    const Window window = WaitForDialog(display, title, parent);
    EXPECT_NE(static_cast<Window>(None), window);
    if (window != None) {
      EXPECT_EQ(parent, TransientFor(display, window));
      EXPECT_TRUE(HasState(display, window, "_NET_WM_STATE_MODAL"));
      lwv_test::PressCloseButton(display, window);
    }
    shown.join();
    EXPECT_FALSE(chosen);
  }

}

Window FocusedWindow(Display* display) {
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  return focus;
}

// Without a window manager nothing else moves the keyboard focus: the
// dialog must take it, and the window it belongs to must have it back once
// the dialog is gone, or typing reaches nothing.
TEST(DialogOnDisplayTest, WithoutAWindowManagerTheDialogTakesTheKeysAndGivesThemBack) {
  if (!ProgramOnPath("zenity")) GTEST_SKIP() << "zenity is not installed";
  // Focus is the whole display's: on the display other tests share, their
  // windows would take it meanwhile.
  lwv_test::X11PrivateServer server;
  ASSERT_TRUE(server.running());
  ShellWindow shell;
  ASSERT_NE(nullptr, shell.display);
  Display* const display = shell.display;
  const Window parent = shell.window;

  const std::string title = "Prompt " + std::to_string(getpid());
  std::atomic<bool> chosen{true};
  std::thread shown([&] {
    std::string typed;
    chosen = dialog_manager::ShowPromptDialog(title.c_str(), "Name", "", &typed);
  });
  const Window window = WaitForDialog(display, title, parent);
  EXPECT_NE(static_cast<Window>(None), window);
  if (window != None) {
    EXPECT_TRUE(lwv_test::WaitUntil([&] { return FocusedWindow(display) == window; }, 20000))
        << "the dialog did not get the keyboard focus";
    lwv_test::PressCloseButton(display, window);
  }
  shown.join();
  EXPECT_FALSE(chosen);
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return FocusedWindow(display) == parent; }, 20000))
      << "the window did not get the keyboard focus back";

}

// In a locale that is not UTF-8, zenity would print "caf?.txt" for the name
// the user accepted.
TEST(DialogOnDisplayTest, SaveAsGivesTheAcceptedNameInUtf8WhateverTheLocale) {
  if (!ProgramOnPath("zenity")) GTEST_SKIP() << "zenity is not installed";
  lwv_test::X11PrivateServer server;
  ASSERT_TRUE(server.running());
  ShellWindow shell;
  ASSERT_NE(nullptr, shell.display);
  lwv_test::X11FakeInput input;
  ASSERT_TRUE(input.connected());
  lwv_test::ScopedEnv lang("LANG", "C");
  lwv_test::ScopedEnv all("LC_ALL", "C");
  lwv_test::ScopedTempDir folder;
  const std::string name = "caf\xC3\xA9.txt";

  const std::string title = "Save " + std::to_string(getpid());
  std::atomic<bool> done{false};
  bool chosen = false;
  dialog_manager::StringList result;
  std::thread shown([&] {
    chosen = dialog_manager::ShowFileSaveAsDialog(title.c_str(), folder.path().c_str(),
                                                  name.c_str(), true, false, nullptr, 0, result);
    done = true;
  });
  const Window window = WaitForDialog(shell.display, title, shell.window);
  EXPECT_NE(static_cast<Window>(None), window);
  if (window != None) {
    EXPECT_TRUE(lwv_test::WaitUntil([&] { return FocusedWindow(shell.display) == window; }, 20000));
    input.Type(XK_Return);
    EXPECT_TRUE(lwv_test::WaitUntil([&] { return done.load(); }, 20000))
        << "Return did not accept the proposed name";
    // Ends a dialog that is still open, so that the thread can be joined.
    if (!done) lwv_test::PressCloseButton(shell.display, window);
  }
  shown.join();
  EXPECT_TRUE(chosen) << dialog_manager::LastDialogFailure();
  ASSERT_EQ(1, result.GetTotalStrings());
  EXPECT_EQ(folder.Join(name), result.GetString(0));
}

}  // namespace
