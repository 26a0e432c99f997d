// An Xvfb of a test's own, made the DISPLAY while it lives, for tests that
// move the pointer or type through XTEST: that input is the whole
// server's, so on the display the test programs share it would land in
// other programs' windows, and theirs in the test's. Make it before any
// X connection of the test. One thread uses an object.

#ifndef TESTS_SUPPORT_X11_PRIVATE_SERVER_H_
#define TESTS_SUPPORT_X11_PRIVATE_SERVER_H_

#include <sys/types.h>

#include <string>

namespace lwv_test {

class X11PrivateServer {
 public:
  // `with_record`: false starts the server without the RECORD extension.
  explicit X11PrivateServer(bool with_record = true);
  // Stops the server and gives DISPLAY back its former value.
  ~X11PrivateServer();
  X11PrivateServer(const X11PrivateServer&) = delete;
  X11PrivateServer& operator=(const X11PrivateServer&) = delete;

  // Whether the server takes connections (and DISPLAY names it).
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  bool had_display_ = false;
  std::string saved_display_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_PRIVATE_SERVER_H_
