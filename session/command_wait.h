// Waiting for the session's command while passing on the signals meant for it. The caller
// blocks the signals in kForwardedSignals and SIGCHLD first (see blockSessionSignals), so
// none is lost between two looks at the child. Single-threaded.
#pragma once

#include <signal.h>

#include "base/child_process.h"
#include "quenda/status.h"

namespace quenda {

// Blocks SIGCHLD and the forwarded signals, and makes sure children can be waited for (an
// inherited SIGCHLD ignore would reap them behind our back). Gives the mask to restore in
// children.
[[nodiscard]] status_t blockSessionSignals(sigset_t* previous_mask);

// Waits until command ends, sending it every SIGINT, SIGTERM and SIGHUP this process gets
// from another process. Signals a terminal sends to its foreground group are not sent again:
// the command, in the same group, already has them. Gives the command's wait status.
[[nodiscard]] status_t waitForwardingSignals(ChildProcess& command, int* wait_status);

}  // namespace quenda
