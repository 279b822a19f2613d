// The daemon's signals through signalfd: one descriptor per kind of request, so that reading
// one never consumes the other.
#include "registry/daemon/daemon_signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>
#include <utility>

namespace quenda {
namespace {

// Blocks the set before opening the signalfd, so these signals no longer take their default action
// and instead queue for the descriptor. On failure it returns the negative errno and leaves
// *signal_fd untouched.
status_t watchSignals(std::initializer_list<int> numbers, UniqueFd* signal_fd) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : numbers)
    sigaddset(&signals, number);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
    return -errno;
  UniqueFd fd(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.valid())
    return -errno;
  *signal_fd = std::move(fd);
  return kOk;
}

}  // namespace

status_t watchTerminationSignals(UniqueFd* signal_fd) {
  // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the process.
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    return -errno;
  return watchSignals({SIGTERM, SIGINT}, signal_fd);
}

status_t watchHangupSignal(UniqueFd* signal_fd) {
  return watchSignals({SIGHUP}, signal_fd);
}

bool drainSignals(int signal_fd) {
  bool arrived = false;
  signalfd_siginfo info;
  // Each read takes one whole siginfo record. On this non-blocking descriptor, the first read that
  // is not whole (EAGAIN once the queue is empty) ends the loop.
  while (::read(signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
    arrived = true;
  return arrived;
}

}  // namespace quenda
