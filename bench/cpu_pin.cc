// CPU placement through sched_setaffinity, relative to the set the process started with.
#include "bench/cpu_pin.h"

#include <sched.h>

namespace quenda::bench {
namespace {

// Captured on first use, before anything here narrows it.
const cpu_set_t& startingSet() {
  static const cpu_set_t set = [] {
    cpu_set_t current;
    CPU_ZERO(&current);
    if (::sched_getaffinity(0, sizeof(current), &current) != 0)
      CPU_SET(0, &current);
    return current;
  }();
  return set;
}

}  // namespace

bool place(Placement placement, pid_t pid) {
  const cpu_set_t& start = startingSet();
  cpu_set_t wanted = start;
  if (placement == Placement::kOneCpu) {
    CPU_ZERO(&wanted);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &start)) {
        CPU_SET(cpu, &wanted);
        break;
      }
    }
  }
  return ::sched_setaffinity(pid, sizeof(wanted), &wanted) == 0;
}

int startingCpuCount() {
  return CPU_COUNT(&startingSet());
}

const char* placementName(Placement placement) {
  return placement == Placement::kOneCpu ? "one CPU" : "all CPUs";
}

}  // namespace quenda::bench
