// Unix stream socket helpers; endpoint text as described in docs/wire_format.md.
#include "runtime/unix_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <optional>

#include "base/wire_format.h"

namespace quenda {
namespace {

// Fills address from endpoint text; gives the length to pass to bind/connect.
[[nodiscard]] status_t makeAddress(std::string_view endpoint, sockaddr_un* address,
                                   socklen_t* length) {
  if (endpoint.empty() || endpoint.size() > wire::kMaxEndpointLength)
    return kBadValue;
  if (endpoint.find('\0') != std::string_view::npos)
    return kBadValue;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (endpoint.front() == '@') {
    // Abstract namespace: a leading NUL, then the name without terminator.
    std::memcpy(address->sun_path + 1, endpoint.data() + 1, endpoint.size() - 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endpoint.size());
  } else {
    std::memcpy(address->sun_path, endpoint.data(), endpoint.size());
    *length = static_cast<socklen_t>(sizeof(sockaddr_un));
  }
  return kOk;
}

int socketFlags(Blocking blocking) {
  return SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::kNo ? SOCK_NONBLOCK : 0);
}

// Connects a new stream socket to endpoint. With a timeout, a connect that finds the
// listener's queue full waits for room at most that long (the socket's send timeout, lifted
// again once connected) and then gives kTimedOut; without one it waits for as long as it
// takes.
status_t connectSocket(std::string_view endpoint, std::optional<std::chrono::milliseconds> timeout,
                       UniqueFd* connection) {
  sockaddr_un address;
  socklen_t length = 0;
  if (status_t status = makeAddress(endpoint, &address, &length); status != kOk)
    return status;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return -errno;
  if (timeout.has_value()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
    timeval limit{
        static_cast<time_t>(seconds.count()),
        static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(*timeout - seconds).count())};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0)
      return -errno;
  }
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return errno == EAGAIN || errno == EINPROGRESS ? kTimedOut : -errno;
  if (timeout.has_value()) {
    const timeval none{};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none)) != 0)
      return -errno;
  }
  *connection = std::move(fd);
  return kOk;
}

}  // namespace

status_t listenOnEndpoint(std::string_view endpoint, Blocking blocking, UniqueFd* listener) {
  sockaddr_un address;
  socklen_t length = 0;
  if (status_t status = makeAddress(endpoint, &address, &length); status != kOk)
    return status;
  UniqueFd fd(::socket(AF_UNIX, socketFlags(blocking), 0));
  if (!fd.valid())
    return -errno;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return -errno;
  if (::listen(fd.get(), SOMAXCONN) != 0)
    return -errno;
  *listener = std::move(fd);
  return kOk;
}

status_t connectToEndpoint(std::string_view endpoint, UniqueFd* connection) {
  return connectSocket(endpoint, std::nullopt, connection);
}

status_t connectToEndpointWithin(std::string_view endpoint, std::chrono::milliseconds timeout,
                                 UniqueFd* connection) {
  return connectSocket(endpoint, timeout, connection);
}

status_t peerCredentials(int fd, CallerIdentity* identity) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return -errno;
  identity->uid = credentials.uid;
  identity->pid = credentials.pid;
  return kOk;
}

}  // namespace quenda
