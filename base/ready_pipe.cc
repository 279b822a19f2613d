// The ready handshake's two sides: a deadline-bounded read of one line, and its one write.
#include "base/ready_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

namespace quenda {

// Both ends are close-on-exec from the moment they exist. On failure the ReadyPipe is left as it
// was.
int ReadyPipe::create(ReadyPipe* pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return -errno;
  pipe->read_end_.reset(ends[0]);
  pipe->write_end_.reset(ends[1]);
  return 0;
}

int ReadyPipe::await(std::chrono::milliseconds timeout) {
  // While this copy of the write end stays open, the read end can never reach end of file, so a
  // child that died would show only as a timeout.
  write_end_.reset();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  while (received.find('\n') == std::string::npos) {
    // Rounded down to whole milliseconds: with 0.4 ms left this is 0, and the wait ends with
    // -ETIMEDOUT instead of a zero-length poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return -ETIMEDOUT;
    pollfd waiting{read_end_.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      return -errno;
    // An interrupted poll (-1 with EINTR) or a timeout (0) loops back, and the deadline check
    // above decides.
    if (ready <= 0)
      continue;
    std::array<char, 64> chunk;
    const ssize_t got = ::read(read_end_.get(), chunk.data(), chunk.size());
    if (got < 0 && errno != EINTR)
      return -errno;
    if (got == 0)
      return -EPIPE;
    if (got > 0)
      received.append(chunk.data(), static_cast<size_t>(got));
  }
  // Only the start is compared: "ready\n" followed by more bytes still counts, while "go\n" gives
  // -EINVAL.
  return received.starts_with(kReadyLine) ? 0 : -EINVAL;
}

int adoptReadyFd(int fd, UniqueFd* ready) {
  if (fd < 0)
    return 0;
  // F_SETFD fails with EBADF for a descriptor that is not open, which is how a wrong descriptor
  // number is reported.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    return -errno;
  ready->reset(fd);
  return 0;
}

void announceReady(UniqueFd* ready) {
  if (!ready->valid())
    return;
  const std::string_view line = kReadyLine;
  ssize_t written;
  do {
    written = ::write(ready->get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // Closed even when the write failed, so the starter sees end of file (-EPIPE) rather than
  // waiting out its timeout.
  ready->reset();
}

}  // namespace quenda
