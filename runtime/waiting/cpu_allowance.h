// What the machine allows a waiting thread: how many CPUs it may use (its affinity, bounded by
// its cgroup's CPU quota) and how many threads the system has runnable, read by a thread about
// to spin (spin_wait.cc says how often), so that it never keeps a CPU that runnable work needs.
// The files are opened once per process and read again with pread; every function is
// thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace quenda {

// The CPUs the calling thread may use: its affinity, bounded by the quota of its cgroup
// (cpu.max, rounded up). At least 1. Reads the kernel's current values on every call.
int allowedCpus();

// Threads runnable on the whole system, the caller included; nullopt when unknown.
std::optional<int> runnableThreads();

// The CPUs a cgroup's cpu.max allows ("QUOTA PERIOD" in microseconds, rounded up; "max
// PERIOD" or anything unreadable: nullopt, no bound).
std::optional<int> cpusFromCpuMax(std::string_view text);

// The runnable count from /proc/loadavg ("0.10 0.20 0.30 RUNNABLE/TOTAL LASTPID").
std::optional<int> runnableFromLoadavg(std::string_view text);

// The cgroup (v2) path of this process from /proc/self/cgroup's "0::PATH" line.
std::optional<std::string_view> unifiedCgroupPath(std::string_view text);

}  // namespace quenda
