// Claiming and releasing the registry socket's path. Whether a socket file is stale is asked
// of the kernel by connecting to it: a refused connection means no process listens there.
#include "registry/daemon/socket_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/unique_fd.h"
#include "runtime/unix_socket.h"

namespace quenda {
namespace {

bool isAbstract(const std::string& endpoint) {
  return !endpoint.empty() && endpoint.front() == '@';
}

std::string errnoText(int error) {
  return std::strerror(error);
}

}  // namespace

status_t makeSocketFolder(const std::string& endpoint, std::string* error) {
  if (isAbstract(endpoint))
    return kOk;
  constexpr mode_t kFolderMode = 0755;
  // Each prefix ending before a '/', shortest first: "/run", then "/run/quenda".
  for (size_t slash = endpoint.find('/', 1); slash != std::string::npos;
       slash = endpoint.find('/', slash + 1)) {
    const std::string folder = endpoint.substr(0, slash);
    if (::mkdir(folder.c_str(), kFolderMode) == 0 || errno == EEXIST)
      continue;
    const int saved = errno;
    *error = "cannot create " + folder + ": " + errnoText(saved);
    return -saved;
  }
  return kOk;
}

status_t claimSocketPath(const std::string& endpoint, std::string* error) {
  if (isAbstract(endpoint))
    return kOk;
  struct stat status;
  if (::lstat(endpoint.c_str(), &status) != 0) {
    if (errno == ENOENT)
      return kOk;
    const int saved = errno;
    *error = "cannot examine " + endpoint + ": " + errnoText(saved);
    return -saved;
  }
  if (!S_ISSOCK(status.st_mode)) {
    *error = endpoint + " exists and is not a socket";
    return kBadValue;
  }
  UniqueFd probe;
  const status_t connected = connectToEndpoint(endpoint, &probe);
  if (connected == kOk) {
    *error = "a registry is already running at " + endpoint;
    return kInvalidOperation;
  }
  if (connected != -ECONNREFUSED) {
    *error = "cannot probe " + endpoint + ": " + errnoText(-connected);
    return connected;
  }
  if (::unlink(endpoint.c_str()) != 0 && errno != ENOENT) {
    const int saved = errno;
    *error = "cannot remove stale socket " + endpoint + ": " + errnoText(saved);
    return -saved;
  }
  return kOk;
}

status_t allowEveryUser(const std::string& endpoint) {
  if (isAbstract(endpoint))
    return kOk;
  constexpr mode_t kEveryone = 0666;
  return ::chmod(endpoint.c_str(), kEveryone) == 0 ? kOk : -errno;
}

SocketFileGuard::SocketFileGuard(const std::string& endpoint) {
  struct stat status;
  if (isAbstract(endpoint) || ::lstat(endpoint.c_str(), &status) != 0)
    return;
  path_ = endpoint;
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

SocketFileGuard::SocketFileGuard(SocketFileGuard&& other) noexcept
    : path_(std::exchange(other.path_, {})), device_(other.device_), inode_(other.inode_) {}

SocketFileGuard& SocketFileGuard::operator=(SocketFileGuard&& other) noexcept {
  if (this != &other) {
    removeIfOurs();
    path_ = std::exchange(other.path_, {});
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

SocketFileGuard::~SocketFileGuard() {
  removeIfOurs();
}

void SocketFileGuard::removeIfOurs() {
  if (path_.empty())
    return;
  struct stat status;
  if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
    (void)::unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace quenda
