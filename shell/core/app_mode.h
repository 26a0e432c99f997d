// The application mode, decided once per process before logging starts.

#ifndef SHELL_CORE_APP_MODE_H_
#define SHELL_CORE_APP_MODE_H_

namespace lwv_shell {

enum AppMode : int {
  APP_MODE_NORMAL = 0,
  // Developer mode: developer request path, automation, remote debugging.
  APP_MODE_DEV = 1,
  // Driven by an automation harness over remote debugging.
  APP_MODE_AUTOMATION = 2,
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_APP_MODE_H_
