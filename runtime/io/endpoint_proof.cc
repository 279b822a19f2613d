// Reading an endpoint proof. Everything is asked of the kernel about the descriptor itself;
// the file system is never consulted, since the endpoint's folder may be closed to us.
#include "runtime/io/endpoint_proof.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

bool socketOption(int fd, int option, int expected) {
  int value = 0;
  socklen_t length = sizeof(value);
  return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 && length == sizeof(value) &&
         value == expected;
}

// The peer's address is the text its listener gave bind(): for a path, the bytes up to the
// first NUL. An unnamed peer (a socket pair) has none; an abstract one starts with a NUL.
bool peerIsPath(int fd, std::string_view endpoint) {
  sockaddr_un address{};
  socklen_t length = sizeof(address);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path) ||
      length > sizeof(address))
    return false;
  const size_t bytes = length - offsetof(sockaddr_un, sun_path);
  const std::string_view path(address.sun_path, strnlen(address.sun_path, bytes));
  return !path.empty() && path.front() == '/' && path == endpoint;
}

}  // namespace

status_t readEndpointProof(int fd, std::string_view endpoint, CallerIdentity* listener) {
  if (endpoint.empty() || endpoint.front() != '/')
    return kPermissionDenied;
  if (!socketOption(fd, SO_DOMAIN, AF_UNIX) || !socketOption(fd, SO_TYPE, SOCK_STREAM) ||
      socketOption(fd, SO_ACCEPTCONN, 1))
    return kPermissionDenied;
  pollfd peer{fd, POLLRDHUP, 0};
  if (::poll(&peer, 1, 0) != 0)
    return kDeadObject;  // the listener closed its end, or the socket failed
  if (!peerIsPath(fd, endpoint))
    return kPermissionDenied;
  CallerIdentity credentials;
  if (const status_t status = peerCredentials(fd, &credentials); status != kOk)
    return kPermissionDenied;
  *listener = credentials;
  return kOk;
}

}  // namespace quenda
