// The signals the registry daemon answers, each kind delivered as a readable descriptor so the
// event loop sees it like any other event: SIGTERM and SIGINT end the daemon; SIGHUP asks it to
// reread its policy (blocked even without a policy file, so that a stray SIGHUP never ends it).
// SIGPIPE is ignored so that a peer that vanishes mid-write costs only its connection. Call on
// the main thread before any other thread exists: blocking a signal there blocks it for every
// thread started later. Signals sent before a watch begins are not lost: they stay pending and
// show on its descriptor.
#pragma once

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

// Ignores SIGPIPE, blocks SIGTERM and SIGINT and gives a non-blocking signalfd for them.
[[nodiscard]] status_t watchTerminationSignals(UniqueFd* signal_fd);
// Blocks SIGHUP and gives a non-blocking signalfd for it.
[[nodiscard]] status_t watchHangupSignal(UniqueFd* signal_fd);

// Reads every signal queued on a descriptor from the watches above; true when there was one.
bool drainSignals(int signal_fd);

}  // namespace quenda
