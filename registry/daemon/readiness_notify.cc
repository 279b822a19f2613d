// One datagram per state change, sent from a fresh close-on-exec socket: the daemon sends two
// in its life, so keeping a socket open would buy nothing.
#include "registry/daemon/readiness_notify.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"

namespace quenda {

status_t notifyServiceManager(const char* notify_socket, std::string_view state) {
  if (notify_socket == nullptr || notify_socket[0] == '\0')
    return kOk;
  const std::string_view path(notify_socket);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((path[0] != '/' && path[0] != '@') || path.size() >= sizeof(address.sun_path))
    return kBadValue;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@')
    address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                             (path[0] == '/' ? 1 : 0));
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
