// Claiming and releasing the registry socket's path. Whether a socket file is stale is asked
// of the kernel by connecting to it: a refused connection means no process listens there.
#include "registry/daemon/socket_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

#include "base/unique_fd.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

bool isAbstract(const std::string& endpoint) {
  return !endpoint.empty() && endpoint.front() == '@';
}

std::string errnoText(int error) {
  return std::strerror(error);
}

// Takes the lock beside the socket. The file stays after the daemon ends (removing it would
// let a daemon that opened it just before lock a file nobody else can see any more); the
// kernel drops the lock itself when its holder dies, however it dies.
status_t lockSocketPath(const std::string& endpoint, UniqueFd* lock, std::string* error) {
  const std::string path = socketLockPath(endpoint);
  // No symbolic link is followed: a daemon run by root must not create or lock a file that
  // someone else pointed it at.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) {
    const int saved = errno;
    *error = "cannot open lock file " + path + ": " + errnoText(saved);
    return saved == ELOOP ? kBadValue : -saved;
  }
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = path + " is not a regular file";
    return kBadValue;
  }
  // A daemon run by root in a folder of another user's (the packaged unit's runtime folder)
  // leaves the lock to that user, or a later daemon of that user could not open it.
  if (::geteuid() == 0 && status.st_uid == 0) {
    if (const std::optional<uid_t> owner = socketFolderOwner(path);
        owner.has_value() && *owner != 0) {
      // Best effort: a lock left as root's is named by the later daemon that cannot open it.
      [[maybe_unused]] const int changed = ::fchown(file.get(), *owner, static_cast<gid_t>(-1));
    }
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    if (saved == EWOULDBLOCK) {
      *error = "a registry is already running at " + endpoint;
      return kInvalidOperation;
    }
    *error = "cannot lock " + path + ": " + errnoText(saved);
    return -saved;
  }
  *lock = std::move(file);
  return kOk;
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

std::optional<uid_t> socketFolderOwner(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return std::nullopt;
  struct stat folder {};
  if (::stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &folder) != 0)
    return std::nullopt;
  return folder.st_uid;
}

std::string socketLockPath(const std::string& endpoint) {
  return endpoint + ".lock";
}

status_t claimSocketPath(const std::string& endpoint, UniqueFd* lock, std::string* error) {
  if (isAbstract(endpoint))
    return kOk;
  UniqueFd held;
  if (const status_t status = lockSocketPath(endpoint, &held, error); status != kOk)
    return status;
  struct stat status;
  if (::lstat(endpoint.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      *lock = std::move(held);
      return kOk;
    }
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
  *lock = std::move(held);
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
