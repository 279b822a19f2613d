// SIGHUP through its own signalfd, apart from the termination signals.
#include "registry/daemon/hangup_signal.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quenda {

// Blocks SIGHUP, then opens a non-blocking signalfd for it. On failure it returns the negative
// errno and leaves *signal_fd untouched.
status_t watchHangupSignal(UniqueFd* signal_fd) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
    return -errno;
  UniqueFd fd(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.valid())
    return -errno;
  *signal_fd = std::move(fd);
  return kOk;
}

bool drainHangupSignal(int signal_fd) {
  bool hung_up = false;
  signalfd_siginfo info;
  while (::read(signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
    hung_up = hung_up || info.ssi_signo == SIGHUP;
  return hung_up;
}

}  // namespace quenda
