// Reading a running process's memory figures from /proc/PID/status.
#pragma once

#include <sys/types.h>

namespace quenda::bench {

// VmHWM, the peak resident set of process pid, in KiB; -1 when it cannot be read.
long peakResidentKib(pid_t pid);

}  // namespace quenda::bench
