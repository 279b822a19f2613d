// One datagram per state change, sent from a fresh close-on-exec socket: the daemon sends two
// in its life, so keeping a socket open would buy nothing.
#include "registry/daemon/readiness_notify.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>

#include "base/unique_fd.h"
#include "base/unix_address.h"

namespace quenda {

status_t notifyServiceManager(const char* notify_socket, std::string_view state) {
  if (notify_socket == nullptr || notify_socket[0] == '\0')
    return kOk;
  const std::string_view path(notify_socket);
  sockaddr_un address;
  socklen_t length = 0;
  if ((path[0] != '/' && path[0] != '@') || !makeUnixAddress(path, &address, &length))
    return kBadValue;
  const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid())
    return -errno;
  ssize_t sent;
  do {
    sent = ::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -errno : kOk;
}

status_t notifyServiceManager(std::string_view state) {
  return notifyServiceManager(std::getenv("NOTIFY_SOCKET"), state);
}

}  // namespace quenda
