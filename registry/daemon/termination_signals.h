// The signals that end the registry daemon (SIGTERM, SIGINT), delivered as a readable
// descriptor so the event loop sees them like any other event, and SIGPIPE ignored so that a
// peer that vanishes mid-write costs only its connection. Call on the main thread before any
// other thread exists.
#pragma once

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

// Blocks the termination signals and gives a non-blocking signalfd that becomes readable when
// one arrives. Signals sent before this call are not lost: they stay pending and show there.
[[nodiscard]] status_t watchTerminationSignals(UniqueFd* signal_fd);

// Reads every queued signal from signal_fd; true when at least one was a termination signal.
bool drainTerminationSignals(int signal_fd);

}  // namespace quenda
