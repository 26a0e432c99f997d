// CefCommandLine over a program, an ordered switch list and arguments.

#include "include/cef_command_line.h"
#include "runtime/mutex.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Every public method takes mutex_, directly or through ArgvStrings, so the program, switches and
// arguments are read and changed as one consistent state from any thread.
class CommandLineImpl : public CefCommandLine {
 public:
  // All state is reset first, so a second call replaces the first; argc of zero or a null argv
  // leaves everything empty, and null entries read as "". Switches and arguments may interleave
  // until a lone "--", which is dropped. Example: {"app", "--a=1", "x", "-b", "--", "-c"} gives
  // switches a=1 and b, arguments "x" and "-c".
  void InitFromArgv(int argc, const char* const* argv) override {
    cef_runtime::MutexLock lock(&mutex_);
    program_.clear();
    switches_.clear();
    arguments_.clear();
    if (argc <= 0 || !argv) return;
    program_ = argv[0] ? argv[0] : "";
    bool parse_switches = true;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i] ? argv[i] : "";
      if (parse_switches && arg == "--") {
        parse_switches = false;
        continue;
      }
      std::string name;
      std::string value;
      if (parse_switches && SplitSwitch(arg, &name, &value)) {
        SetSwitch(std::move(name), std::move(value));
      } else {
        arguments_.push_back(std::move(arg));
      }
    }
  }

  CefString GetProgram() override {
    cef_runtime::MutexLock lock(&mutex_);
    return program_;
  }

  void SetProgram(const CefString& program) override {
    cef_runtime::MutexLock lock(&mutex_);
    program_ = program.ToString();
  }

  // Switches come out in "--name" form whatever dashes they were given with, in order of first
  // appearance.
  void GetArgv(ArgumentList& argv) override {
    argv.clear();
    for (auto& arg : ArgvStrings()) argv.push_back(CefString(arg));
  }

  // Parts are joined with single spaces as they stand, without quoting.
  CefString GetCommandLineString() override {
    std::string line;
    for (auto& arg : ArgvStrings()) {
      if (!line.empty()) line += ' ';
      line += arg;
    }
    return line;
  }

  bool HasSwitch(const CefString& name) override {
    cef_runtime::MutexLock lock(&mutex_);
    return Find(name.ToString()) != nullptr;
  }

  CefString GetSwitchValue(const CefString& name) override {
    cef_runtime::MutexLock lock(&mutex_);
    const Switch* found = Find(name.ToString());
    // A missing switch and a switch without a value both give an empty value; HasSwitch tells them
    // apart.
    return found ? CefString(found->value) : CefString();
  }

  // A switch with an empty value prints as bare "--name", just like one added here.
  void AppendSwitch(const CefString& name) override { AppendSwitchWithValue(name, CefString()); }

  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    cef_runtime::MutexLock lock(&mutex_);
    SetSwitch(name.ToString(), value.ToString());
  }

 private:
  struct Switch {
    std::string name;
    std::string value;
  };

  // "--name=value", "-name" ... into name and value; false for other text.
  static bool SplitSwitch(const std::string& arg, std::string* name, std::string* value) {
    // For example "--a=1" gives a and "1", "-v" gives v and "", "---x" gives "-x", and "-" or "--"
    // alone give false.
    size_t dashes = arg.compare(0, 2, "--") == 0 ? 2 : (arg.compare(0, 1, "-") == 0 ? 1 : 0);
    if (dashes == 0 || arg.size() == dashes) return false;
    size_t equals = arg.find('=', dashes);
    if (equals == dashes) return false;  // "--=x" names nothing.
    *name = arg.substr(dashes, equals == std::string::npos ? std::string::npos : equals - dashes);
    *value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    return true;
  }

  // A repeated switch keeps its first position and takes the new value.
  void SetSwitch(std::string name, std::string value) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (auto& entry : switches_) {
      if (entry.name == name) {
        entry.value = std::move(value);
        return;
      }
    }
    switches_.push_back(Switch{std::move(name), std::move(value)});
  }

  const Switch* Find(const std::string& name) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (auto& entry : switches_) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }

  // Takes the lock itself, so its callers must not hold it.
  std::vector<std::string> ArgvStrings() {
    cef_runtime::MutexLock lock(&mutex_);
    std::vector<std::string> argv;
    argv.push_back(program_);
    for (auto& entry : switches_) {
      argv.push_back("--" + entry.name + (entry.value.empty() ? "" : "=" + entry.value));
    }
    // Arguments that look like switches came after a lone "--"; keep it, so
    // the text parses back the same.
    std::string name;
    std::string value;
    for (auto& arg : arguments_) {
      // One "--" goes before all arguments once any needs it: arguments {"x", "-y"} print as "x"
      // after "--", then "-y", and parse back to the same two arguments.
      if (arg == "--" || SplitSwitch(arg, &name, &value)) {
        argv.push_back("--");
        break;
      }
    }
    for (auto& arg : arguments_) argv.push_back(arg);
    return argv;
  }

  cef_runtime::Mutex mutex_;
  std::string program_ ABSL_GUARDED_BY(mutex_);
  std::vector<Switch> switches_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::string> arguments_ ABSL_GUARDED_BY(mutex_);

  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new CommandLineImpl();
}
