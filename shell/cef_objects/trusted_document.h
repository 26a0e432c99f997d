// Which document the shell trusts: the application's own, in the main
// frame of a browser, at an http or https address. Documents the main
// frame shows at any other address (blob:, data:, about:, filesystem:,
// javascript:) run with an origin their address does not show, and
// whoever made them gets nothing of the shell.

#ifndef SHELL_CEF_OBJECTS_TRUSTED_DOCUMENT_H_
#define SHELL_CEF_OBJECTS_TRUSTED_DOCUMENT_H_

#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_resource_request_handler.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace cef_objects {

// The origin ("scheme://host[:port]", as a request's initiator is written)
// of the document `frame` shows when `frame` is a main frame at an http or
// https address; "" for every other frame and document. Any thread.
std::string TrustedDocumentOrigin(CefRefPtr<CefFrame> frame);

// Whether a main frame's document at `url` is one to trust (http or https).
bool IsTrustedAddress(const std::string& url);

// Whether a request of `browser` whose initiator is `initiator` comes from
// the application: its main frame shows a trusted document of that origin.
// Any thread.
bool IsFromTrustedDocument(CefRefPtr<CefBrowser> browser, const std::string& initiator);

// What a refused request gets from GetResourceRequestHandler: a 404 with
// the file handler's standard headers, answered here so that the request
// never goes on to the network.
CefRefPtr<CefResourceRequestHandler> RefusedRequest(
    CefRefPtr<file_io::FileIOManagerBase> file_services);

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_TRUSTED_DOCUMENT_H_
