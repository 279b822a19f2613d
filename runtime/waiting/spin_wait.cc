// The adaptive spin budget and the spin itself.
#include "runtime/waiting/spin_wait.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "base/defaults.h"
#include "runtime/waiting/cpu_allowance.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// A yield that kept the thread away this long ran other work on its CPU, more than peers
// passing answers around: there is runnable work the spin would take the CPU from. Threads
// that wait for each other's answers give the CPU back within microseconds each, and a yield
// among sixteen client processes and their servers on two CPUs runs several of them in turn;
// taking that for work and sleeping cost each such waiter's peer a wake-up later.
constexpr auto kYieldThatRanOthers = std::chrono::microseconds(100);
// Yields between two looks at the runnable count.
constexpr int kYieldsPerRunnableCheck = 8;
// The most waits a spin that did not pay makes sleep at once.
constexpr int kLongestBackoff = 64;
// How long one reading of the runnable count serves every waiter of the process: at most a
// thousand reads a second, one pread of a file kept open, and only by waiters about to spin.
// The kernel formats the whole of /proc/loadavg for each read, which would cost a client that
// calls in a loop more than a tenth of its round trip; a count this old still tells a crowded
// machine from an idle one, and a yield that ran others shows local work at once.
constexpr auto kRunnableCountLife = std::chrono::milliseconds(1);

// How long one reading of the CPUs the process may use serves its waiters: at most ten reads
// a second (sched_getaffinity and one pread of cpu.max), so that a process moved to fewer
// CPUs stops spinning soon after, without a read on every wait. Measured with the demo moved
// to one CPU after its start: read only once, a call took about twice as long.
constexpr auto kAllowanceLife = std::chrono::milliseconds(100);

// A time no clock reading takes, for what has not happened yet.
constexpr int64_t kNever = INT64_MIN;

int64_t nanosecondsNow() {
  return Clock::now().time_since_epoch().count();
}

bool othersWaitForCpu(int allowed) {
  static std::atomic<int64_t> read_at_ns{kNever};
  static std::atomic<int> runnable{0};
  const int64_t now = nanosecondsNow();
  const int64_t read_at = read_at_ns.load(std::memory_order_relaxed);
  if (read_at == kNever || now - read_at >= std::chrono::nanoseconds(kRunnableCountLife).count()) {
    // Unknown counts as idle: the yields still show work that waits for this CPU.
    runnable.store(runnableThreads().value_or(0), std::memory_order_relaxed);
    read_at_ns.store(now, std::memory_order_relaxed);
  }
  return runnable.load(std::memory_order_relaxed) > allowed;
}

// The CPUs a spin under plan counts on.
int cpusFor(const WaitPlan& plan) {
  if (plan.cpus > 0)
    return plan.cpus;
  static std::atomic<int64_t> read_at_ns{kNever};
  static std::atomic<int> cpus{1};
  const int64_t now = nanosecondsNow();
  const int64_t read_at = read_at_ns.load(std::memory_order_relaxed);
  if (read_at == kNever || now - read_at >= std::chrono::nanoseconds(kAllowanceLife).count()) {
    cpus.store(allowedCpus(), std::memory_order_relaxed);
    read_at_ns.store(now, std::memory_order_relaxed);
  }
  return cpus.load(std::memory_order_relaxed);
}

}  // namespace

SpinBudget::Nanoseconds SpinBudget::next() {
  if (!plan_.spins)
    return Nanoseconds::zero();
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
  const bool caught_crowded = std::exchange(caught_crowded_, false);
  if (result == SpinResult::kReady && !caught_crowded)
    backoff_ = 1;
  if (result == SpinResult::kDidNotPay)
    backOff();
}

void SpinBudget::backOff() {
  skip_ = backoff_;
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);
}

SpinResult spinUntil(SpinBudget& budget, const std::function<bool()>& ready) {
  // A wait that will sleep anyway does not look first: the sleep's own wait (poll, epoll)
  // returns at once for input that is there, and a look costs a system call per wait.
  const SpinBudget::Nanoseconds allowed = budget.next();
  if (allowed == SpinBudget::Nanoseconds::zero())
    return SpinResult::kNotSpun;
  if (budget.plan().looks_first && ready())
    return SpinResult::kReady;
  // A young waiter (a short-lived client) sleeps on a crowded machine: there a yield may hand
  // a whole slice to a thread that keeps its CPU, which its calls cannot win back.
  if (budget.young() && othersWaitForCpu(cpusFor(budget.plan())))
    return SpinResult::kNotSpun;
  // The yield, before the look: the peer this thread woke with its last write, or whoever is
  // ahead of it, runs meanwhile, and an answer that came is taken without a sleep and a
  // wake-up on each side, which on a crowded machine or a single CPU is most of what a call
  // costs. The yield gives the CPU to runnable work rather than taking it, and it tells
  // whether others wait for this CPU.
  Clock::time_point before = Clock::now();
  const Clock::time_point until = before + allowed;
  ::sched_yield();
  Clock::time_point after = Clock::now();
  // A yield that ran other work for long before the input came did not pay either: on a
  // crowded machine yielding on every request costs a busy server more than its wake-ups.
  if (ready()) {
    if (after - before >= kYieldThatRanOthers)
      budget.backOffCaught();
    return SpinResult::kReady;
  }
  // Spinning on takes a CPU only where that cannot keep runnable work from one: more than
  // one CPU allowed (read lately), a yield that did not run other work for long
  // (none waits for this CPU), and, looked at every few yields, no more threads runnable on
  // the system than those CPUs. A waiter whose yield ran other work, or that may use one CPU
  // only, backs off as after a spin that did not pay, so that a busy server does not yield
  // and look on every request.
  const int cpus = cpusFor(budget.plan());
  if (cpus <= 1 || after - before >= kYieldThatRanOthers) {
    budget.backOff();
    return SpinResult::kNotSpun;
  }
  for (int yields = 2;; ++yields) {
    if (after >= until)
      return SpinResult::kDidNotPay;
    before = Clock::now();
    ::sched_yield();
    after = Clock::now();
    if (ready())
      return SpinResult::kReady;
    // Other work ran on this CPU, or waits for one: the spin would take a CPU from it.
    if (after - before >= kYieldThatRanOthers ||
        (yields % kYieldsPerRunnableCheck == 0 && othersWaitForCpu(cpus)))
      return SpinResult::kNotSpun;
  }
}

}  // namespace quenda
