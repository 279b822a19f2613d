// Socket activation: a service manager that holds the registry socket passes it to the daemon
// as descriptor 3 and says so in LISTEN_PID (the daemon's own pid) and LISTEN_FDS (how many).
// The socket then outlives the daemon, so a client that connects while the daemon restarts
// waits in the queue instead of failing, and the daemon neither binds nor removes the file.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

// The first passed descriptor, by the protocol.
inline constexpr int kFirstActivatedFd = 3;

// How many descriptors the variables pass to process self: 0 when they are absent or meant for
// another process (a parent that was activated and did not clear them). kBadValue when they
// are malformed.
[[nodiscard]] status_t activatedSocketCount(const char* listen_pid, const char* listen_fds,
                                            pid_t self, int* count);

// Takes the passed socket when the environment passes one: *listener is then a non-blocking,
// close-on-exec listening Unix stream socket and the variables are cleared, so that nothing
// this process starts takes them for its own. *listener stays invalid when nothing is passed.
// kBadValue (with *error) when more than one descriptor is passed or it is not such a socket.
[[nodiscard]] status_t takeActivatedSocket(UniqueFd* listener, std::string* error);

}  // namespace quenda
