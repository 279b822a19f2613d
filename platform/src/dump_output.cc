// DumpOutput's writes. A socket takes MSG_DONTWAIT on each send. Anything else is written
// after poll() says there is room, at most PIPE_BUF bytes at a time: a pipe with room takes
// that much whole without blocking while we are its only writer (the caller waits for our
// reply meanwhile), and a file or terminal takes it as it always would. A writer thread was
// the other choice, but a thread stuck in write() on a reader that never reads cannot be
// stopped, and each one would be a thread lost.
#include "quenda/dump_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace quenda {
namespace {

// Writing to a pipe whose reader is gone raises SIGPIPE, whose default action ends the
// process. The signal is blocked in this thread for the write and, when the write raised
// it, taken back, so the process's disposition is left as it is.
ssize_t writeWithoutSigpipe(int fd, const char* bytes, size_t count) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t written = ::write(fd, bytes, count);
  const int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE && !was_pending) {
    const struct timespec now {};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return written;
}

status_t statusOfWriteError(int error) {
  return error == EPIPE || error == ECONNRESET ? kDeadObject : kBadValue;
}

}  // namespace

DumpOutput::DumpOutput(int fd, std::chrono::steady_clock::time_point deadline)
    : fd_(fd), deadline_(deadline), chunk_(PIPE_BUF) {
  struct stat info {};
  const int flags = ::fcntl(fd_, F_GETFL);
  // A read-only descriptor never has room: poll() would wait out the deadline for nothing.
  if (::fstat(fd_, &info) != 0 || flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
    status_ = kBadValue;
  else
    is_socket_ = S_ISSOCK(info.st_mode);
}

void DumpOutput::write(std::string_view text) {
  while (status_ == kOk && !text.empty()) {
    const ssize_t written = writeSome(text);
    if (written > 0)
      text.remove_prefix(static_cast<size_t>(written));
  }
}

ssize_t DumpOutput::writeSome(std::string_view text) {
  if (is_socket_) {
    const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0 || errno == EINTR)
      return std::max<ssize_t>(sent, 0);
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      status_ = statusOfWriteError(errno);
      return -1;
    }
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    status_ = kTimedOut;
    return -1;
  }
  struct pollfd wait_for_room {
    fd_, POLLOUT, 0
  };
  const int ready =
      ::poll(&wait_for_room, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
  if (ready < 0)
    return errno == EINTR ? 0 : (status_ = kBadValue, -1);
  if (ready == 0 || is_socket_)
    return 0;  // Out of time (the next turn says so), or a socket to send to again.
  if ((wait_for_room.revents & POLLNVAL) != 0) {
    status_ = kBadValue;
    return -1;
  }
  const ssize_t written = writeWithoutSigpipe(fd_, text.data(), std::min(text.size(), chunk_));
  if (written >= 0) {
    chunk_ = PIPE_BUF;
    return written;
  }
  if (errno == EINTR)
    return 0;
  // An open file that is already non-blocking refuses a chunk larger than its room, which
  // poll() does not tell; smaller chunks find what fits instead of spinning on the same one.
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    chunk_ = std::max<size_t>(chunk_ / 2, 1);
    return 0;
  }
  status_ = statusOfWriteError(errno);
  return -1;
}

}  // namespace quenda
