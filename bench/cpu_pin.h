// Where the benchmark's processes run. Pinned, every process shares one CPU, so a round trip
// never waits for another CPU to wake up; unpinned, they may use every CPU this process was
// given at start. A forked child inherits its parent thread's set, which is how the registry,
// the services and the tool started after a pin all end up on the same CPU.
#pragma once

#include <sys/types.h>

namespace quenda::bench {

enum class Placement { kOneCpu, kAllCpus };

// Sets the CPU set of process or thread `pid` (0: the calling thread). kOneCpu is the first
// CPU of the set this process started with. False when the kernel refuses.
bool place(Placement placement, pid_t pid = 0);

// The number of CPUs in the set this process started with.
int startingCpuCount();

const char* placementName(Placement placement);

}  // namespace quenda::bench
