// Runtime settings and shutdown of CefURLRequest.

#ifndef CEF_RUNTIME_URL_REQUEST_SETTINGS_H_
#define CEF_RUNTIME_URL_REQUEST_SETTINGS_H_

#include <cstddef>
#include <cstdint>

namespace cef_runtime {

// How long a URL request may go without receiving anything (connecting,
// waiting for the headers or between pieces of the body) before it fails
// with ERR_TIMED_OUT. Applies to requests started afterwards.
constexpr int64_t kDefaultURLRequestIdleTimeoutMs = 60000;

// Values of 0 or less restore the default. Any thread.
void SetURLRequestIdleTimeoutMs(int64_t timeout_ms);
int64_t GetURLRequestIdleTimeoutMs();

// Called by CefShutdown once the layer's threads have stopped: cancels every
// request still running and waits for its transfer thread to end. Their
// clients are not called again (the threads they were created on are gone).
void CancelAndJoinURLRequests();

// How many requests are still transferring (their thread has not ended),
// whether or not their clients were told. Lets a test act once a transfer
// has ended. Any thread.
size_t RunningURLRequestTransfers();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_URL_REQUEST_SETTINGS_H_
