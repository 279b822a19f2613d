// Helpers for the suites that pass descriptors: pipes to pass, a count of this process's open
// descriptors to show that none leaked, and a raw send of bytes with any number of descriptors,
// as a misbehaving peer would send them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace quenda::test_support {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

inline Pipe makePipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {};
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// -1 when /proc is missing.
inline int openDescriptorCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr)
    return -1;
  int count = 0;
  while (::readdir(folder) != nullptr)
    ++count;
  ::closedir(folder);
  return count;
}

inline bool closeOnExec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Sends bytes with count duplicates of fd attached (no upper bound, unlike the runtime's own
// send); gives what sendmsg gives.
inline ssize_t sendWithCopies(int socket, std::span<const uint8_t> bytes, int fd, size_t count) {
  iovec piece{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * count) + sizeof(cmsghdr));
  if (count > 0) {
    // Aligned for cmsghdr: vector storage comes from operator new.
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    const std::vector<int> numbers(count, fd);
    std::memcpy(CMSG_DATA(header), numbers.data(), sizeof(int) * count);
  }
  return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

// True once the peer has read every byte sent on socket (within 10 s): what is sent next
// cannot arrive in the same receive as what went before.
inline bool peerReadEverything(int socket) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int unread = 0;
  while (::ioctl(socket, SIOCOUTQ, &unread) == 0 && unread > 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return unread == 0;
}

}  // namespace quenda::test_support
