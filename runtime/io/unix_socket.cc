// Unix stream socket helpers; endpoint text as described in docs/wire_format.md.
#include "runtime/io/unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/unix_address.h"

namespace quenda {
namespace {

[[nodiscard]] status_t makeAddress(std::string_view endpoint, sockaddr_un* address,
                                   socklen_t* length) {
  return makeUnixAddress(endpoint, address, length) ? kOk : kBadValue;
}

int socketFlags(Blocking blocking) {
  return SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::kNo ? SOCK_NONBLOCK : 0);
}

enum class QueueWait { kForever, kTimeout, kNever };

// Connects a new stream socket to address. kTimeout: a connect that finds the listener's
// queue full waits for room at most timeout (the socket's send timeout, lifted again once
// connected) and then gives kTimedOut; kForever waits for as long as it takes; kNever gives
// kTimedOut at once.
status_t connectAddress(const sockaddr_un& address, socklen_t length, QueueWait wait,
                        std::chrono::milliseconds timeout, UniqueFd* connection) {
  UniqueFd fd(::socket(
      AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait == QueueWait::kNever ? SOCK_NONBLOCK : 0), 0));
  if (!fd.valid())
    return -errno;
  if (wait == QueueWait::kTimeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timeval limit{
        static_cast<time_t>(seconds.count()),
        static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count())};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0)
      return -errno;
  }
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return errno == EAGAIN || errno == EINPROGRESS ? kTimedOut : -errno;
  if (wait == QueueWait::kTimeout) {
    const timeval none{};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none)) != 0)
      return -errno;
  }
  *connection = std::move(fd);
  return kOk;
}

status_t connectSocket(std::string_view endpoint, std::optional<std::chrono::milliseconds> timeout,
                       UniqueFd* connection) {
  sockaddr_un address;
  socklen_t length = 0;
  if (status_t status = makeAddress(endpoint, &address, &length); status != kOk)
    return status;
  return connectAddress(address, length,
                        timeout.has_value() ? QueueWait::kTimeout : QueueWait::kForever,
                        timeout.value_or(std::chrono::milliseconds(0)), connection);
}

// For a path endpoint: opens the file itself (no final symbolic link), checks that it is a
// socket of owner's, and points address at it through /proc/self/fd, so that the connect
// reaches the file that was checked even if the path changes meanwhile. *held keeps the file
// open until then.
status_t pinOwnedSocketFile(std::string_view endpoint, uid_t owner, sockaddr_un* address,
                            socklen_t* length, UniqueFd* held) {
  const std::string path(endpoint);
  UniqueFd file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid())
    return errno == ELOOP ? kPermissionDenied : -errno;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    return -errno;
  if (!S_ISSOCK(status.st_mode) || status.st_uid != owner)
    return kPermissionDenied;
  char pinned[64];
  std::snprintf(pinned, sizeof(pinned), "/proc/self/fd/%d", file.get());
  if (::access("/proc/self/fd", F_OK) != 0) {
    // Without /proc the path is used again; the listener's credentials still decide below.
    *held = std::move(file);
    return kOk;
  }
  if (status_t made = makeAddress(pinned, address, length); made != kOk)
    return made;
  *held = std::move(file);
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

status_t connectToOwnedEndpoint(std::string_view endpoint, uid_t owner,
                                std::optional<std::chrono::milliseconds> timeout,
                                UniqueFd* connection, CallerIdentity* listener) {
  sockaddr_un address;
  socklen_t length = 0;
  if (status_t status = makeAddress(endpoint, &address, &length); status != kOk)
    return status;
  UniqueFd held_file;
  if (endpoint.front() != '@') {
    if (status_t status = pinOwnedSocketFile(endpoint, owner, &address, &length, &held_file);
        status != kOk)
      return status;
  }
  UniqueFd fd;
  if (status_t status = connectAddress(
          address, length, timeout.has_value() ? QueueWait::kTimeout : QueueWait::kNever,
          timeout.value_or(std::chrono::milliseconds(0)), &fd);
      status != kOk)
    return status;
  CallerIdentity credentials;
  if (status_t status = peerCredentials(fd.get(), &credentials); status != kOk)
    return status;
  if (credentials.uid != owner)
    return kPermissionDenied;
  *listener = credentials;
  *connection = std::move(fd);
  return kOk;
}

status_t peerCredentials(int fd, CallerIdentity* identity) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return -errno;
  identity->uid = credentials.uid;
  identity->pid = credentials.pid;
  identity->gid = credentials.gid;
  return kOk;
}

}  // namespace quenda
