// The C entry points of the message loop and shutdown. They behave as
// CefRunMessageLoop, CefQuitMessageLoop and CefShutdown of
// "include/cef_app.h".

#ifndef CEF_INCLUDE_CAPI_CEF_APP_CAPI_H_
#define CEF_INCLUDE_CAPI_CEF_APP_CAPI_H_

#ifdef __cplusplus
extern "C" {
#endif

void cef_run_message_loop(void);
void cef_quit_message_loop(void);
void cef_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_CAPI_CEF_APP_CAPI_H_
