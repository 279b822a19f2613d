// Termination signals through signalfd. The daemon starts no threads, so blocking the
// signals on this thread blocks them for the whole process.
#include "registry/daemon/termination_signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quenda {

status_t watchTerminationSignals(UniqueFd* signal_fd) {
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    return -errno;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
    return -errno;
  UniqueFd fd(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.valid())
    return -errno;
  *signal_fd = std::move(fd);
  return kOk;
}

bool drainTerminationSignals(int signal_fd) {
  bool terminated = false;
  signalfd_siginfo info;
  while (::read(signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
    if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)
      terminated = true;
  }
  return terminated;
}

}  // namespace quenda
