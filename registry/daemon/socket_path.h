// The registry socket's place in the file system: claiming it (a lock file beside it, held for
// the daemon's life, makes probing, replacing a stale socket and binding one step, so of two
// daemons started together exactly one goes on), making it free before binding (a stale
// socket from a daemon that died is replaced, a live registry or a file that is not a socket
// is left alone) and removing it again at exit. Endpoints in the abstract namespace ("@name")
// have no file and need none of this: binding one is atomic by itself.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

// Creates the folders above a file-system endpoint that do not exist yet (mode 0755), so that
// the default /run/quenda/registry works on a machine where nothing made /run/quenda. kOk
// when they exist afterwards; a negative errno, with *error in words, otherwise.
[[nodiscard]] status_t makeSocketFolder(const std::string& endpoint, std::string* error);

// The user who owns the folder holding path (a file beside the socket), or nullopt. The files
// a daemon keeps there are that user's as much as its own: the next daemon on the path may
// run as that user.
std::optional<uid_t> socketFolderOwner(const std::string& path);

// The lock file of a socket path: the path with ".lock" appended.
std::string socketLockPath(const std::string& endpoint);

// kOk when the endpoint is free to bind, after unlinking a socket that nobody accepts on;
// *lock then holds the lock on socketLockPath(endpoint), to be kept open while the daemon
// serves (it stays invalid for an abstract endpoint). kInvalidOperation when another daemon
// holds the lock or a registry answers there, kBadValue when the path (or its lock file) is
// something other than it should be, a negative errno otherwise; *error says which in words.
[[nodiscard]] status_t claimSocketPath(const std::string& endpoint, UniqueFd* lock,
                                       std::string* error);

// Lets every user connect (mode 0666): whom a request is from is read from the socket, and
// what a user may do is the registry's decision, not the file system's.
[[nodiscard]] status_t allowEveryUser(const std::string& endpoint);

// Removes the socket file at destruction, but only if it is still the one this daemon bound:
// a later daemon that replaced it keeps its own.
class SocketFileGuard {
 public:
  SocketFileGuard() = default;
  // Records the file now at endpoint (nothing for an abstract endpoint).
  explicit SocketFileGuard(const std::string& endpoint);
  SocketFileGuard(SocketFileGuard&& other) noexcept;
  SocketFileGuard& operator=(SocketFileGuard&& other) noexcept;
  SocketFileGuard(const SocketFileGuard&) = delete;
  SocketFileGuard& operator=(const SocketFileGuard&) = delete;
  ~SocketFileGuard();

 private:
  void removeIfOurs();

  std::string path_;  // empty when there is nothing to remove
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace quenda
