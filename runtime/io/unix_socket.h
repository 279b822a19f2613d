// Unix stream sockets named by endpoint text: "/path" for a socket in the file system,
// "@name" for one in the abstract namespace (see docs/wire_format.md). Every descriptor made
// here is close-on-exec.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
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
// Connects only to a listener that runs as owner, and gives its credentials in *listener.
// For a path, the file itself (a final symbolic link is not followed) must be a socket that
// owner owns, and the connection goes to that very file, so that no connection at all is made
// to a socket of someone else's found by a path another user can change. Then the kernel's
// record of the listener (SO_PEERCRED) must name owner. kPermissionDenied otherwise (the
// connection is closed before anything is sent). With a timeout, a full queue is waited on as
// by connectToEndpointWithin; without one, it gives kTimedOut at once (the registry uses that:
// it must never wait on a peer).
[[nodiscard]] status_t connectToOwnedEndpoint(std::string_view endpoint, uid_t owner,
                                              std::optional<std::chrono::milliseconds> timeout,
                                              UniqueFd* connection, CallerIdentity* listener);
// The peer's user and process, as the kernel recorded them when it connected.
[[nodiscard]] status_t peerCredentials(int fd, CallerIdentity* identity);

}  // namespace quenda
