// Taking the socket a service manager passed. The descriptor is checked before it is used: a
// stray descriptor 3 inherited by mistake must not be served as a registry.
#include "registry/daemon/socket_activation.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace quenda {
namespace {

// Succeeds only when the whole text is one decimal number of at least zero: from_chars takes no
// leading '+' or space, so "12x" stops at 'x' and fails, "" fails, and "-1" parses but fails the
// sign check.
bool parseNonNegative(const char* text, long long* value) {
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), *value);
  return !view.empty() && error == std::errc() && end == view.data() + view.size() && *value >= 0;
}

// Answers -1 when getsockopt fails, and -1 never equals SOCK_STREAM or 1, so a descriptor that
// cannot be asked fails the socket check.
int intOption(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof(value);
  return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

void clearActivationVariables() {
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
}

}  // namespace

status_t activatedSocketCount(const char* listen_pid, const char* listen_fds, pid_t self,
                              int* count) {
  *count = 0;
  if (listen_pid == nullptr || listen_fds == nullptr)
    return kOk;
  long long pid = 0;
  long long fds = 0;
  // The bound keeps kFirstActivatedFd plus any passed index within int, which the closing loop
  // relies on.
  if (!parseNonNegative(listen_pid, &pid) || !parseNonNegative(listen_fds, &fds) ||
      fds > std::numeric_limits<int>::max() - kFirstActivatedFd) {
    return kBadValue;
  }
  // Variables naming another pid were meant for an activated parent, so this process takes nothing
  // and reports no error.
  if (pid != self)
    return kOk;
  *count = static_cast<int>(fds);
  return kOk;
}

status_t takeActivatedSocket(UniqueFd* listener, std::string* error) {
  int count = 0;
  const status_t parsed = activatedSocketCount(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                               ::getpid(), &count);
  if (parsed != kOk) {
    *error = "malformed LISTEN_PID or LISTEN_FDS";
    return parsed;
  }
  if (count == 0)
    return kOk;
  // Cleared before any check, so even a refused pass is not inherited by a child as its own.
  clearActivationVariables();
  // Own every passed descriptor first, so that the wrong ones are closed on the way out.
  UniqueFd socket(kFirstActivatedFd);
  // Each extra descriptor is wrapped and closed at once; with LISTEN_FDS=3, descriptors 4 and 5
  // close here and 3 stays in socket, closing on any error return below.
  for (int extra = 1; extra < count; ++extra)
    UniqueFd(kFirstActivatedFd + extra).reset();
  if (count != 1) {
    *error = "the service manager passed " + std::to_string(count) + " sockets; expected one";
    return kBadValue;
  }
  sockaddr_storage address;
  socklen_t length = sizeof(address);
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_UNIX || intOption(socket.get(), SOL_SOCKET, SO_TYPE) != SOCK_STREAM ||
      intOption(socket.get(), SOL_SOCKET, SO_ACCEPTCONN) != 1) {
    *error = "the passed descriptor is not a listening Unix stream socket";
    return kBadValue;
  }
  // F_SETFD sets the descriptor flags to exactly FD_CLOEXEC, while F_SETFL keeps the status flags
  // and adds O_NONBLOCK.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0) {
    *error = std::string("cannot set up the passed socket: ") + std::strerror(errno);
    return -errno;
  }
  *listener = std::move(socket);
  return kOk;
}

}  // namespace quenda
