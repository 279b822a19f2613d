// A connection one process made to an endpoint, handed to another process as proof of who
// listens there: the registry reads the listener's credentials from it when the endpoint's
// file keeps the registry itself out (a socket of mode 0700, or one in a private folder).
#pragma once

#include <string_view>

#include "quenda/calling_identity.h"
#include "quenda/status.h"

namespace quenda {

// Whether fd is a connected Unix stream socket whose peer is the listener bound at exactly
// endpoint (a path; abstract endpoints are reachable by every process and need no proof), and
// that listener has not hung up. On kOk, *listener holds the credentials the kernel recorded
// when that listener began to listen. kPermissionDenied for a descriptor that proves nothing
// about endpoint (not a socket, not a stream, not connected, an unnamed pair, another
// address); kDeadObject when the listener has gone.
[[nodiscard]] status_t readEndpointProof(int fd, std::string_view endpoint,
                                         CallerIdentity* listener);

}  // namespace quenda
