// Runs an external program (found on PATH) from an argument vector, without
// a shell, for tests that check the shell's files against real tools.

#ifndef TESTS_SUPPORT_RUN_PROGRAM_H_
#define TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace lwv_test {

// Starts argv[0] with the arguments, writes stdin_text to its standard input
// and closes it, collects its standard output into *output (when not null)
// and waits for it. Returns the exit status, or -1 when the program could
// not be started or did not exit normally. Meant for small inputs: the
// whole input is written before the output is read.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_text,
               std::string* output);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H_
