// Starting the runtime's threads (serving, watching, the daemon's policy reread). Each runs
// detached, holding (through its closure) references to whatever it uses, so nothing it needs can
// be destroyed under it. Every asynchronous signal is blocked in these threads, so that SIGTERM and
// friends reach the program's own threads and the program's handlers never run on ours.
#pragma once

#include <functional>

namespace quenda {

// False when the system refuses another thread (the callers' kNoMemory); body is then not run.
[[nodiscard]] bool startDetachedThread(std::function<void()> body);

}  // namespace quenda
