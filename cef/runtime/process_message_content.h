// Handing process messages over between the two sides.

#ifndef CEF_RUNTIME_PROCESS_MESSAGE_CONTENT_H_
#define CEF_RUNTIME_PROCESS_MESSAGE_CONTENT_H_

#include <string>

#include "include/cef_process_message.h"
#include "runtime/value_storage.h"

namespace cef_runtime {

// What travels from sender to receiver: the name and the argument values.
struct ProcessMessageContent {
  std::string name;
  ValueVector arguments;
};

// Takes the contents out of `message`, which (with its argument list)
// becomes invalid. False, with the message unchanged, for a null or
// invalid message or one this layer did not create.
bool TakeProcessMessageContent(CefRefPtr<CefProcessMessage> message,
                               ProcessMessageContent* content);

// Puts `content` back into `message`, which TakeProcessMessageContent
// emptied: it is valid again, as if never sent.
void RestoreProcessMessageContent(CefRefPtr<CefProcessMessage> message,
                                  ProcessMessageContent content);

// A read-only message with `content`, as the receiver sees it.
CefRefPtr<CefProcessMessage> CreateReceivedProcessMessage(ProcessMessageContent content);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_PROCESS_MESSAGE_CONTENT_H_
