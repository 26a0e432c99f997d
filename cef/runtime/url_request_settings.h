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

// BrowserThreads::Stop, once the named threads have ended, cancels every
// request still running or waiting for a thread of the transfer pool and
// joins the pool. Their clients are not called again (the threads they were
// created on are gone).

// How many requests are still waiting or transferring,
// whether or not their clients were told. Lets a test act once a transfer
// has ended. Any thread.
size_t RunningURLRequestTransfers();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_URL_REQUEST_SETTINGS_H_
