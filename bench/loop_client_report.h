// What the looping clients of the many-client figures do once they can call (call_loop_client
// over the runtime, wire_loop_client over plain blocking frames), written once so that
// bench/compare_builds.py drives and reads both alike. Header-only, with system headers only:
// bench/baseline_client.cmake builds call_loop_client in an older tree, where nothing else
// of this one is found.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace quenda::bench {

// CPU time this process has used, user and system, in nanoseconds.
inline long long cpuNanos() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto nanos = [](const timeval& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_usec * 1000LL;
  };
  return nanos(usage.ru_utime) + nanos(usage.ru_stime);
}

// Makes calls calls of call (which gives false on a failure), timing each, and prints the
// start and end (CLOCK_MONOTONIC nanoseconds, the same clock in every process) and the CPU
// time spent in between on one line, then each call's latency in nanoseconds on its own.
// False, having printed nothing, when a call failed.
template <typename Call>
bool timeCalls(long calls, Call call) {
  using Clock = std::chrono::steady_clock;
  std::vector<long long> latencies;
  latencies.reserve(static_cast<size_t>(calls));
  const long long cpu_before = cpuNanos();
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    const auto before = Clock::now();
    if (!call())
      return false;
    latencies.push_back(std::chrono::nanoseconds(Clock::now() - before).count());
  }
  const auto end = Clock::now();
  const long long cpu_used = cpuNanos() - cpu_before;
  std::printf("%lld %lld %lld\n", static_cast<long long>(start.time_since_epoch().count()),
              static_cast<long long>(end.time_since_epoch().count()), cpu_used);
  for (const long long latency : latencies)
    std::printf("%lld\n", latency);
  return true;
}

// The whole run of a looping client: a warm-up, "ready", one byte on standard input (the
// common start of all clients), then timeCalls. The exit status: 0, or 1 when a call failed
// or the start never came.
template <typename Call>
int warmUpAndTimeCalls(long calls, Call call) {
  constexpr int kWarmUpCalls = 50;
  for (int i = 0; i < kWarmUpCalls; ++i) {
    if (!call())
      return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char go;
  if (::read(STDIN_FILENO, &go, 1) != 1)
    return 1;
  return timeCalls(calls, call) ? 0 : 1;
}

}  // namespace quenda::bench
