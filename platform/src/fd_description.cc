// describeFileDescriptor: the link in /proc/self/fd names what the descriptor was opened as; a
// name that is not a path is told apart by the descriptor's file type.
#include "quenda/fd_description.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace quenda {

FdDescription describeFileDescriptor(int fd) {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0)
    return {};
  // PATH_MAX bytes, the longest path the kernel gives; a longer link is cut, never overrun.
  std::array<char, 4096> link{};
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(proc_path.c_str(), link.data(), link.size());
  const std::string name = length > 0 ? std::string(link.data(), static_cast<size_t>(length)) : "";
  // A named pipe or a socket file opened by path shows as that path, not as an anonymous one.
  if (!name.empty() && name.front() == '/')
    return {FdKind::kPath, name};
  if (S_ISFIFO(status.st_mode))
    return {FdKind::kPipe, ""};
  if (S_ISSOCK(status.st_mode))
    return {FdKind::kSocket, ""};
  return {FdKind::kOther, name};
}

}  // namespace quenda
