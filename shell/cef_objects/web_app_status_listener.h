// Told whenever the browser client's web-application-loaded state is set:
// true when the web application reports that it has loaded, false each
// time the main frame starts another load.
//
// Listeners are not owned by the client and must unregister
// (SkarnCefClient::RemoveWebAppStatusListener) before they are destroyed.

#ifndef SHELL_CEF_OBJECTS_WEB_APP_STATUS_LISTENER_H_
#define SHELL_CEF_OBJECTS_WEB_APP_STATUS_LISTENER_H_

namespace lwv_shell {
namespace cef_objects {

class WebAppStatusListener {
 public:
  virtual ~WebAppStatusListener() = default;

  // Called with the new state, also when it did not change, on the thread
  // that set it (usually TID_UI) while the client holds its
  // web-application and listener locks: a listener must not set the state
  // again from here.
  virtual void OnWebAppStatus(bool loaded) = 0;
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_WEB_APP_STATUS_LISTENER_H_
