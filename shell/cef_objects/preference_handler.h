// Answers /api/preference on the shell's request host: reads and writes one
// typed value (bool, int or string) of the preferences store by section and
// key, any section included, for the web application.
//
// The whole query is URL-decoded before it is split, so an encoded '&' or
// '=' inside a value splits it. Names of methods and types are exact
// ("get", "set"; "bool", "int", "string"). A get answers the value, or the
// request's default when the store has none (200 or 204), as plain text; a
// set takes the value from the POST body and answers 204 without a body.
// Every check happens before the worker starts, so bad requests answer at
// once: 400 for parameter problems, 500 for missing collaborators.
//
// The handler shares the store with the client: nothing waits for the
// worker, and the client lets go of the store when the shell shuts down
// while a request may still be reading or writing it. The worker lets go
// of its share before it answers, so once the page has the answer the
// store ends with its other owners, its settings file written then.

#ifndef SHELL_CEF_OBJECTS_PREFERENCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_PREFERENCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/preference_manager_base.h"

namespace lwv_shell {

class PreferenceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method { kGet = 1, kSet = 2 };
  enum Type { kBool = 1, kInt = 2, kString = 3 };

  // Either may be null: the request is then answered 500. The file services
  // read POST bodies.
  PreferenceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
                    std::shared_ptr<preferences::PreferenceManagerBase> preferences);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~PreferenceHandler() override = default;
  void DoWork() override;

 private:
  // Reads and checks the parameters of the request's address; false (and
  // logged, except for a default that does not fit its type) when they do
  // not make a request.
  bool ParseRequest(const std::string& url);
  // Whether text is a value of type_.
  bool IsValidValue(const std::string& text) const;

  void DoSet(preferences::PreferenceManagerBase* store);
  void DoGet(preferences::PreferenceManagerBase* store);

  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  // Read by HandleRequest, then taken over by the worker.
  std::shared_ptr<preferences::PreferenceManagerBase> preferences_;
  int method_ = 0;
  int type_ = 0;
  std::string section_;
  std::string key_;
  std::string default_value_;
  std::string value_;
  int status_ = 500;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(PreferenceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_PREFERENCE_HANDLER_H_
