// The adaptive spin budget and the spin itself.
#include "runtime/io/spin_wait.h"

#include <sched.h>

#include <algorithm>

#include "base/defaults.h"
#include "runtime/io/cpu_allowance.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// A yield that kept the thread away this long ran another thread on its CPU: there is
// runnable work the spin would take the CPU from.
constexpr auto kYieldThatRanOthers = std::chrono::microseconds(20);
// Yields between two looks at the runnable count.
constexpr int kYieldsPerRunnableCheck = 8;
// The most waits a spin that did not pay makes sleep at once.
constexpr int kLongestBackoff = 64;

bool othersWaitForCpu(int allowed) {
  const auto runnable = runnableThreads();
  return runnable.has_value() && *runnable > allowed;
}

}  // namespace

SpinBudget::Nanoseconds SpinBudget::next() {
  if (skip_ > 0) {
    --skip_;
    return Nanoseconds::zero();
  }
  // Twice the typical gap covers most waits; a gap beyond the longest spin is not caught.
  const int64_t wanted = 2 * typical_gap_ns_;
  const int64_t longest = Nanoseconds(defaults::kLongestSpin).count();
  const int64_t shortest = Nanoseconds(defaults::kShortestSpin).count();
  return Nanoseconds(std::clamp(wanted, shortest, longest));
}

void SpinBudget::record(Nanoseconds gap, SpinResult result) {
  // A moving average over about the last eight waits; a long gap counts as the longest spin,
  // so one pause of a second does not stop spinning for the next hundred requests.
  const int64_t longest = 2 * Nanoseconds(defaults::kLongestSpin).count();
  const int64_t sample = std::min<int64_t>(gap.count(), longest);
  typical_gap_ns_ += (sample - typical_gap_ns_) / 8;
  if (result == SpinResult::kReady)
    backoff_ = 1;
  if (result == SpinResult::kDidNotPay)
    backOff();
}

void SpinBudget::backOff() {
  skip_ = backoff_;
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);
}

int SpinBudget::allowedCpus() {
  if (!cpus_known_) {
    allowed_cpus_ = quenda::allowedCpus();
    cpus_known_ = true;
  }
  return allowed_cpus_;
}

SpinResult spinUntil(SpinBudget& budget, const std::function<bool()>& ready) {
  // A wait that will sleep anyway does not look first: the sleep's own wait (poll, epoll)
  // returns at once for input that is there, and a look costs a system call per wait.
  const SpinBudget::Nanoseconds allowed = budget.next();
  if (allowed == SpinBudget::Nanoseconds::zero())
    return SpinResult::kNotSpun;
  if (ready())
    return SpinResult::kReady;
  // Looking costs a few system calls; a machine found crowded (or a thread found on one CPU)
  // is looked at again only after a few waits, fewer each time it still is.
  const int cpus = budget.allowedCpus();
  if (cpus <= 1) {
    // The peer this thread woke with its last write waits for this very CPU: one yield lets
    // it run and answer, and the answer is then taken without a sleep and a wake-up.
    ::sched_yield();
    if (ready())
      return SpinResult::kReady;
    budget.backOff();
    return SpinResult::kNotSpun;
  }
  if (othersWaitForCpu(cpus)) {
    budget.backOff();
    return SpinResult::kNotSpun;
  }
  const Clock::time_point until = Clock::now() + allowed;
  for (int yields = 1;; ++yields) {
    const Clock::time_point before = Clock::now();
    ::sched_yield();
    const Clock::time_point after = Clock::now();
    if (ready())
      return SpinResult::kReady;
    if (after >= until)
      return SpinResult::kDidNotPay;
    // Another thread ran on this CPU, or waits for one: the spin would take a CPU from it.
    if (after - before >= kYieldThatRanOthers ||
        (yields % kYieldsPerRunnableCheck == 0 && othersWaitForCpu(cpus)))
      return SpinResult::kNotSpun;
  }
}

}  // namespace quenda
