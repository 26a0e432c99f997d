// A page's requests meet the embedder: navigations go to the request
// handler's OnBeforeBrowse on TID_UI, then every request to
// GetResourceRequestHandler (with the request's initiator) on TID_IO; a
// resource handler found there answers through the resource pipeline,
// otherwise the engine fetches the request itself. A request that arrived
// through a redirect is never answered by the embedder: it is answered 403
// (a navigation fails with ERR_ABORTED) wherever it came from.

#ifndef CEF_RUNTIME_REQUEST_ROUTER_H_
#define CEF_RUNTIME_REQUEST_ROUTER_H_

#include <cstdint>

#include "runtime/engine.h"

namespace cef_runtime {

// Any thread. The responder hears exactly one outcome.
void RouteRequest(PageRequest request);

// The page gave up on a request: a load in the pipeline is cancelled, one
// still waiting for a decision is dropped (its responder fails with
// ERR_ABORTED). Any thread.
void CancelRoutedRequest(uint64_t request_id);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_REQUEST_ROUTER_H_
