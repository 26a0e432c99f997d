// A stand-in for the dialog program, used by the tests of the dialog library
// and of the shell's file dialogs.
//
// For the object's lifetime a small script named "zenity" stands first on
// PATH. Each run records its arguments (NUL-separated, so any byte but NUL
// survives) and answers like the real program: the prepared answers joined
// by the value of its --separator option, then one '\n', and the prepared
// exit status (1 is the user's cancel), unless it is held open.

#ifndef TESTS_SUPPORT_STAND_IN_ZENITY_H_
#define TESTS_SUPPORT_STAND_IN_ZENITY_H_

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lwv_test {

class StandInZenity {
 public:
  StandInZenity()
      : path_("PATH", (dir_.path() + ":" + Text(getenv("PATH"))).c_str()) {
    const std::string script = dir_.Join("zenity");
    WriteTextFile(script,
                  "#!/bin/sh\n"
                  "dir=$(dirname \"$0\")\n"
                  "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > \"$dir/arguments\"\n"
                  "if [ -e \"$dir/hold\" ]; then echo $$ > \"$dir/held\"; exec sleep 600; fi\n"
                  "separator='|'\n"
                  "for arg in \"$@\"; do\n"
                  "  case \"$arg\" in --separator=*) separator=${arg#--separator=};; esac\n"
                  "done\n"
                  "i=1\n"
                  "while [ -e \"$dir/answer.$i\" ]; do\n"
                  "  [ \"$i\" -gt 1 ] && printf '%s' \"$separator\"\n"
                  "  cat \"$dir/answer.$i\"\n"
                  "  i=$((i + 1))\n"
                  "done\n"
                  "[ \"$i\" -gt 1 ] && printf '\\n'\n"
                  "exit \"$(cat \"$dir/status\")\"\n");
    chmod(script.c_str(), 0755);
    Answer({});
  }
  StandInZenity(const StandInZenity&) = delete;
  StandInZenity& operator=(const StandInZenity&) = delete;

  // Prepares the next run: the answers it prints and its exit status.
  // Forgets the arguments of the previous run.
  void Answer(const std::vector<std::string>& answers, int status = 0) {
    for (int i = 1; unlink(AnswerPath(i).c_str()) == 0; ++i) {
    }
    for (size_t i = 0; i < answers.size(); ++i) {
      WriteTextFile(AnswerPath(static_cast<int>(i) + 1), answers[i]);
    }
    WriteTextFile(dir_.Join("status"), std::to_string(status));
    unlink(dir_.Join("arguments").c_str());
  }

  // The next run ends as a cancelled dialog.
  void Cancel() { Answer({}, 1); }

  // Every later run stays open, as for a user who does not answer, until
  // it is ended (SIGTERM ends it as a cancel).
  void HoldOpen() { WriteTextFile(dir_.Join("hold"), ""); }

  // Whether the last run held open still runs; EndHeld ends it (for a test
  // that failed to, so that it does not wait for the run's own end).
  bool HeldRunning() const { return HeldPid() > 0 && kill(HeldPid(), 0) == 0; }
  void EndHeld() {
    if (HeldPid() > 0) kill(HeldPid(), SIGTERM);
  }

  bool Ran() const { return access(dir_.Join("arguments").c_str(), F_OK) == 0; }

  // The arguments of the last run, without the program name.
  std::vector<std::string> Arguments() const {
    const std::string recorded = ReadTextFile(dir_.Join("arguments"));
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(recorded.substr(start, end - start));
    }
    return arguments;
  }

  // The arguments of the last run that start with `prefix`, in order.
  std::vector<std::string> ArgumentsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& argument : Arguments()) {
      if (argument.compare(0, prefix.size(), prefix) == 0) found.push_back(argument);
    }
    return found;
  }

 private:
  static std::string Text(const char* text) { return text ? text : ""; }
  pid_t HeldPid() const { return static_cast<pid_t>(atoi(ReadTextFile(dir_.Join("held")).c_str())); }
  std::string AnswerPath(int index) const { return dir_.Join("answer." + std::to_string(index)); }

  ScopedTempDir dir_;
  ScopedEnv path_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_STAND_IN_ZENITY_H_
