// An Xvfb of a test's own, made the DISPLAY while it lives, for tests that
// move the pointer or type through XTEST or take screenshots: that input is
// the whole server's, so on the display the test programs share it would
// land in other programs' windows, and theirs in the test's; their windows
// could cover the test's in a screenshot. Make it before any X connection
// of the test. The server dies with the thread that made it, so a crashed
// test leaves none behind. One thread uses an object.

#ifndef TESTS_SUPPORT_X11_PRIVATE_SERVER_H_
#define TESTS_SUPPORT_X11_PRIVATE_SERVER_H_

#include <sys/types.h>

#include <string>

namespace lwv_test {

class X11PrivateServer {
 public:
  struct Options {
    // False starts the server without the RECORD extension.
    bool with_record = true;
    // Screen 0, as Xvfb's -screen takes it.
    std::string screen = "640x480x24";
    // Where the server's own output goes; "" throws it away.
    std::string log_path;
  };

  X11PrivateServer();
  explicit X11PrivateServer(const Options& options);
  // Stops the server and gives DISPLAY back its former value.
  ~X11PrivateServer();
  X11PrivateServer(const X11PrivateServer&) = delete;
  X11PrivateServer& operator=(const X11PrivateServer&) = delete;

  // Whether the server takes connections (and DISPLAY names it).
  bool running() const { return running_; }
  // ":N" while it runs; "" otherwise.
  const std::string& display_name() const { return display_name_; }
  // The server's process; -1 when it could not be started.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  std::string display_name_;
  bool had_display_ = false;
  std::string saved_display_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_PRIVATE_SERVER_H_
