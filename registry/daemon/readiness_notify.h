// The notify protocol of a service manager: when NOTIFY_SOCKET names a datagram socket
// ("/path" or "@abstract"), the daemon sends it "READY=1" once it serves and "STOPPING=1" when
// it begins to stop, so that units ordered after it start only once clients can be answered.
// Without NOTIFY_SOCKET these do nothing.
#pragma once

#include <string_view>

#include "quenda/status.h"

namespace quenda {

// Sends state (newline-separated assignments) to the socket named by notify_socket. kOk when
// notify_socket is null or empty; kBadValue when it cannot be a socket address; -errno when
// sending fails.
[[nodiscard]] status_t notifyServiceManager(const char* notify_socket, std::string_view state);

// The same, to the socket in this process's NOTIFY_SOCKET.
[[nodiscard]] status_t notifyServiceManager(std::string_view state);

}  // namespace quenda
