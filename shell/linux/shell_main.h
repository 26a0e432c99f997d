// The start-up and shut-down of every process of the shell: the body of
// the executable's main().
//
// Started by the user it is the browser process: it creates the shared
// services, decides the application mode, starts the browser layer,
// creates the browser client and the main window, runs the message loop on
// the calling thread (which becomes the layer's UI thread) until the
// client quits it after the main browser has closed, and shuts down in a
// fixed order. Started by the layer with a "--type" switch it runs the same
// early start-up (folders, preferences, mode, log, application object) and
// then only the layer's process entry.
//
// Reads the environment variables LWV_USER_DOC_DIR and LWV_APP_DATA_DIR
// (folders replacing the documents and application-data folders) and, in
// automation mode, LWV_LOG_DIR (the log folder). Runs on the process's main
// thread; it may run again once it has returned (tests do).

#ifndef SHELL_LINUX_SHELL_MAIN_H_
#define SHELL_LINUX_SHELL_MAIN_H_

namespace lwv_shell {

// Exit codes besides a sub-process's own, one for each cause.
constexpr int kExitCodeRefusedArguments = 1;
constexpr int kExitCodeLayerFailed = 2;
constexpr int kExitCodeEngineLost = 3;
constexpr int kExitCodeNoDisplay = 4;
constexpr int kExitCodeDisplayLost = 5;
constexpr int kExitCodeAppDataUnwritable = 6;
constexpr int kExitCodeScriptFailed = -100;

// The process's exit code: 0 after a normal shut-down of the browser
// process; kExitCodeRefusedArguments at once, before anything is created,
// for a first argument "--template..." that is not alone or not
// "--template=" or "--template=<valid template address>";
// kExitCodeLayerFailed when the browser layer cannot be initialised (an
// engine named in LWV_BROWSER_ENGINE that cannot run);
// kExitCodeNoDisplay when the X display cannot be opened;
// kExitCodeAppDataUnwritable when the application-data folder cannot be
// written; kExitCodeDisplayLost when the display went away under the
// running shell; kExitCodeScriptFailed when a script named with
// --automation-script (dev mode) did not succeed; kExitCodeEngineLost
// when the browser engine ended (crashed, killed) with the application
// open; the layer's result in a sub-process. Every start that fails says
// why and what to do on standard error and in the log.
int ShellMain(int argc, char** argv);

}  // namespace lwv_shell

#endif  // SHELL_LINUX_SHELL_MAIN_H_
