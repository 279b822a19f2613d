// Unix stream sockets named by endpoint text: "/path" for a socket in the file system,
// "@name" for one in the abstract namespace (see docs/wire_format.md). Every descriptor made
// here is close-on-exec.
#pragma once

#include <chrono>
#include <string_view>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"

namespace quenda {

enum class Blocking { kYes, kNo };

// Binds and listens. kBadValue for an endpoint that cannot be a socket address; a negative
// errno-derived status otherwise (for example -EADDRINUSE when the path exists).
[[nodiscard]] status_t listenOnEndpoint(std::string_view endpoint, Blocking blocking,
                                        UniqueFd* listener);
// Connects; kNoRegistry-style failures are the caller's to name: this returns -errno.
[[nodiscard]] status_t connectToEndpoint(std::string_view endpoint, UniqueFd* connection);
// As connectToEndpoint, but gives up with kTimedOut when the listener's queue stays full
// (its process accepts nothing) for longer than timeout.
[[nodiscard]] status_t connectToEndpointWithin(std::string_view endpoint,
                                               std::chrono::milliseconds timeout,
                                               UniqueFd* connection);
// The peer's user and process, as the kernel recorded them when it connected.
[[nodiscard]] status_t peerCredentials(int fd, CallerIdentity* identity);

}  // namespace quenda
