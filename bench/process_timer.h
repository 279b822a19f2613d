// Timing a whole program run: from just before it is spawned to the return of waitpid, with
// standard input, output and error on /dev/null. (Its peak memory is peak_memory_probe's
// job: the kernel's figure for a child of this large process would include this process.)
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/child_process.h"  // environmentWith, for the timers' callers

namespace quenda::bench {

struct TimedRun {
  double seconds = 0;
  // The exit status, 128 + N when killed by signal N, -1 when it never ran.
  int status = -1;
};

// A run still going after this long is killed (SIGKILL), so a hung program cannot hang the
// benchmark; its status is then 128 + 9.
inline constexpr std::chrono::seconds kRunPatience{60};

// Runs argv[0] (a path) with argv and exactly the environment given (NAME=VALUE entries).
TimedRun timeProcess(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment);

}  // namespace quenda::bench
