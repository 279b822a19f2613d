// The wait loop: look whether the command has ended, then sleep in sigwaitinfo until the next
// signal. SIGCHLD is what wakes it when a child ends; any child's end makes it look again.
#include "session/command_wait.h"

#include <errno.h>

#include <array>

namespace quenda {
namespace {

constexpr std::array<int, 3> kForwardedSignals = {SIGINT, SIGTERM, SIGHUP};

sigset_t sessionSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  for (const int signal_number : kForwardedSignals)
    sigaddset(&signals, signal_number);
  return signals;
}

}  // namespace

status_t blockSessionSignals(sigset_t* previous_mask) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  if (::sigaction(SIGCHLD, &default_action, nullptr) != 0)
    return -errno;
  const sigset_t signals = sessionSignals();
  if (::sigprocmask(SIG_BLOCK, &signals, previous_mask) != 0)
    return -errno;
  return kOk;
}

status_t waitForwardingSignals(ChildProcess& command, int* wait_status) {
  const sigset_t signals = sessionSignals();
  while (!command.tryWait(wait_status)) {
    siginfo_t info;
    const int signal_number = ::sigwaitinfo(&signals, &info);
    if (signal_number < 0) {
      if (errno == EINTR)
        continue;
      return -errno;
    }
    if (signal_number != SIGCHLD && info.si_code != SI_KERNEL)
      command.signal(signal_number);
  }
  return kOk;
}

}  // namespace quenda
