// Starting the runtime's serving threads. Each runs detached, holding (through its closure)
// references to whatever it uses, so nothing it needs can be destroyed under it. Every
// asynchronous signal is blocked in these threads, so that SIGTERM and friends reach the
// program's own threads and the program's handlers never run on ours.
#pragma once

#include <functional>

#include "quenda/status.h"

namespace quenda {

// kNoMemory when the system refuses another thread; body is then not run.
[[nodiscard]] status_t startDetachedThread(std::function<void()> body);

}  // namespace quenda
