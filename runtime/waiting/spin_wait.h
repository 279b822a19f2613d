// The adaptive rule, for a thread that waits for input from a peer under a plan that lets it
// spin (wait_policy.h): it may keep its CPU for a while, yielding it to whoever is runnable,
// before it sleeps, but only while that is likely to pay. A round trip whose peer answers
// within microseconds then costs no wake-up of an idle CPU (tens of microseconds on virtual
// machines), and no spin takes a CPU from work that could run there.
//
// A wait that may look (its budget allows) yields once, then looks: the peer this thread
// woke with its last write, or whoever is ahead of it, runs meanwhile, and an answer that
// came is taken without a sleep and a wake-up on each side. On a crowded machine or a single
// CPU that is most of what a call costs, and the yield gives the CPU to runnable work rather
// than taking it from any. A waiter's first few waits on a crowded machine sleep at once
// instead (SpinBudget::young). It spins on only when all of these hold:
//   - the waiter's budget, adapted to what its recent waits observed, allows it;
//   - the process may use more than one CPU (affinity and cgroup quota, a reading at most a
//     tenth of a second old);
//   - its yields do not run other work for long (0.1 ms), and no more threads are runnable
//     on the system than those CPUs (a count at most a millisecond old, looked at every
//     eight yields: threads that wait for each other's answers mostly give a CPU back
//     within microseconds, and a spin that finds them has often caught its answer by then).
// A waiter backs off as after a spin that did not pay when its yield ran other work for long
// (whether or not its input came meanwhile: a sleep would have caught it too), or when its
// yield did not pay and the process may use one CPU only, so that a busy server does not
// yield and look on every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/waiting/wait_policy.h"

namespace quenda {

// How a spin ended: the input came, the spin ran out without it (it did not pay), or no spin
// was allowed (the budget, one CPU, or runnable work).
enum class SpinResult { kReady, kDidNotPay, kNotSpun };

// What one waiter (a thread, or a loop) learned from its recent waits, under its plan. Not
// thread-safe: each waiter owns its own.
class SpinBudget {
 public:
  using Nanoseconds = std::chrono::nanoseconds;

  explicit SpinBudget(WaitPlan plan) : plan_(plan) {}
  const WaitPlan& plan() const { return plan_; }

  // How long the next wait may spin; zero when it sleeps at once (always, for a plan that
  // does not spin).
  Nanoseconds next();
  // What that wait saw: gap, the time until input arrived (as far as the waiter knows), and
  // how its spin ended. A spin that did not pay makes the next few waits sleep at once, twice
  // as many each time it happens again.
  void record(Nanoseconds gap, SpinResult result);
  // The next few waits sleep at once, twice as many as last time (up to 64); a wait that
  // catches its input during a spin starts the count again.
  void backOff();
  // The same for a wait whose input came while its yield ran other work: it caught the input,
  // but a sleep would have too, and the count goes on growing (record does not restart it).
  void backOffCaught() {
    backOff();
    caught_crowded_ = true;
  }
  // Counts a wait that may look; true for the first kYoungWaits of this waiter's life. A
  // waiter this young yields on a crowded machine only once it is older: a yield there may
  // hand a whole slice to a thread that keeps its CPU, which a short-lived client's calls
  // cannot win back, and a waiter that yields is not woken ahead of that thread when its input
  // comes, as a sleeping one is. The count covers the whole of a command's life (listing
  // 19,000 names waits about twenty times); a client that calls in a loop is past it within
  // its first hundred calls, and then shows whether its peers answer within a yield.
  static constexpr int kYoungWaits = 64;
  bool young() {
    if (looking_waits_ >= kYoungWaits)
      return false;
    ++looking_waits_;
    return true;
  }

  Nanoseconds typicalGap() const { return Nanoseconds(typical_gap_ns_); }

 private:
  WaitPlan plan_;
  int64_t typical_gap_ns_ = 0;
  int looking_waits_ = 0;        // waits that may look, counted up to kYoungWaits
  int skip_ = 0;                 // waits left that sleep at once
  int backoff_ = 1;              // waits to skip after the next spin that does not pay
  bool caught_crowded_ = false;  // the last wait went through backOffCaught()
};

// Spins up to budget.next() until ready() holds, under the rules above; ready() is asked
// after the first yield (before it too when the plan looks first), and not at all when the
// budget allows no look. On anything but kReady the thread should sleep, in a wait that
// returns at once for input already there. The caller records what its wait saw once it
// knows.
SpinResult spinUntil(SpinBudget& budget, const std::function<bool()>& ready);

}  // namespace quenda
