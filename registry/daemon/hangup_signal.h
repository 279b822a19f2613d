// SIGHUP, the request to reread the policy file, as a readable descriptor for the event
// loop (as termination_signals.h does for SIGTERM and SIGINT). Blocked even when there is no
// policy file, so that a stray SIGHUP never ends the daemon.
#pragma once

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

// Blocks SIGHUP and gives a non-blocking signalfd that becomes readable when one arrives.
// Call on the main thread before any other thread exists.
[[nodiscard]] status_t watchHangupSignal(UniqueFd* signal_fd);
// Reads every queued SIGHUP; true when there was at least one.
bool drainHangupSignal(int signal_fd);

}  // namespace quenda
