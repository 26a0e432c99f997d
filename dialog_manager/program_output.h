// Runs a helper program and collects what it prints.
//
// The dialog library cannot use the shell's process helpers (the shell
// links this library, not the other way round), so it keeps this one of its
// own.

#ifndef DIALOG_MANAGER_PROGRAM_OUTPUT_H_
#define DIALOG_MANAGER_PROGRAM_OUTPUT_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace dialog_manager {

// Starts argv[0], looked up on PATH, with `argv` as its whole argument
// vector and no shell in between; its standard input is /dev/null, its
// standard output is collected into *output (replacing what was there),
// its standard error is this process's. It gets this process's environment
// with a UTF-8 character type (LC_CTYPE=C.UTF-8; LC_ALL, which would
// override that, passes on as LC_MESSAGES), so the texts it is given and
// the names it prints are UTF-8 whatever the user's locale. Blocks until
// the program ends. While it runs, `watch` (when given) is called on this
// thread with the program's process id about every 100 ms until it returns
// true.
// Returns the exit status, 128 + the signal number when a signal ended the
// program, or -1 when it could not be started or its output could not be
// read; *failure (when given) then says which and why, naming the program
// ("zenity could not be started: No such file or directory"), and is
// emptied otherwise. Safe to call from several threads at once: no
// descriptor of one call reaches another call's program.
int RunProgramForOutput(const std::vector<std::string>& argv, std::string* output,
                        const std::function<bool(pid_t)>& watch = nullptr,
                        std::string* failure = nullptr);

// Ends every program that RunProgramForOutput runs now (SIGTERM), and makes
// every later call fail at once with -1 without starting one: for a
// process that is closing and must not wait for a user. Thread-safe; not
// for signal handlers.
void EndProgramsForShutdown();

// Lets RunProgramForOutput start programs again after
// EndProgramsForShutdown: for a layer that starts anew in the same process.
void AllowProgramsAgain();

// Whether EndProgramsForShutdown has run. Thread-safe.
bool ProgramsEndedForShutdown();

}  // namespace dialog_manager

#endif  // DIALOG_MANAGER_PROGRAM_OUTPUT_H_
