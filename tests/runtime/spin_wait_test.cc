// The waiting rule: the kernel texts it reads, the adaptive budget, and that a spin stops
// where it must (one allowed CPU, input that never comes).
#include "runtime/io/spin_wait.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/defaults.h"
#include "runtime/io/cpu_allowance.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

TEST(CpuAllowanceText, CpuMaxQuotaRoundsUpAndMaxMeansNoBound) {
  const struct {
    std::string_view text;
    std::optional<int> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt}, {"100000 100000\n", 1},
      {"150000 100000\n", 2},         {"50000 100000", 1},
      {"200000 100000\n", 2},         {"", std::nullopt},
      {"100000\n", std::nullopt},     {"x 100000", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cpusFromCpuMax(c.text), c.cpus) << c.text;
}

TEST(CpuAllowanceText, LoadavgGivesTheRunnableCount) {
  EXPECT_EQ(runnableFromLoadavg("0.52 0.58 0.59 3/912 12345\n"), 3);
  EXPECT_EQ(runnableFromLoadavg("0.52 0.58 0.59 17/912 1"), 17);
  EXPECT_EQ(runnableFromLoadavg("0.52 0.58"), std::nullopt);
  EXPECT_EQ(runnableFromLoadavg("0.52 0.58 0.59 x/912 1"), std::nullopt);
}

TEST(CpuAllowanceText, UnifiedCgroupPathIsTheZeroLine) {
  EXPECT_EQ(unifiedCgroupPath("0::/user.slice/a.scope\n"), "/user.slice/a.scope");
  EXPECT_EQ(unifiedCgroupPath("1:cpu:/x\n0::/\n"), "/");
  EXPECT_EQ(unifiedCgroupPath("1:cpu:/x\n"), std::nullopt);
}

TEST(CpuAllowance, NeverMoreThanTheAffinity) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(cpus), &cpus), 0);
  const int allowed = allowedCpus();
  EXPECT_GE(allowed, 1);
  EXPECT_LE(allowed, CPU_COUNT(&cpus));
}

TEST(SpinBudget, FollowsTheGapsAndBacksOffWhenASpinDidNotPay) {
  SpinBudget budget;
  for (int i = 0; i < 64; ++i)
    budget.record(10us, SpinResult::kReady);
  const auto first = budget.next();
  EXPECT_GT(first, 19900ns) << "twice the typical gap";
  EXPECT_LE(first, 20us);

  // Each miss makes twice as many of the next waits sleep at once.
  for (int misses = 1, skipped = 1; misses <= 4; ++misses, skipped *= 2) {
    budget.record(1s, SpinResult::kDidNotPay);
    for (int i = 0; i < skipped; ++i)
      EXPECT_EQ(budget.next(), 0ns) << "miss " << misses << " wait " << i;
    EXPECT_GT(budget.next(), 0ns) << "miss " << misses;
  }
  EXPECT_EQ(budget.next(), std::chrono::nanoseconds(defaults::kLongestSpin))
      << "long gaps cap the budget at the longest spin";

  for (int i = 0; i < 64; ++i)
    budget.record(0ns, SpinResult::kReady);
  EXPECT_EQ(budget.next(), std::chrono::nanoseconds(defaults::kShortestSpin));

  budget.record(1s, SpinResult::kNotSpun);
  EXPECT_GT(budget.next(), 0ns) << "a wait that did not spin is no reason to back off";
  budget.backOff();  // as a waiter that found the machine crowded does
  EXPECT_EQ(budget.next(), 0ns);
  EXPECT_GT(budget.next(), 0ns);
}

// A waiter past its first few waits, which yield only on an idle machine.
void age(SpinBudget* budget) {
  for (int wait = 0; wait < SpinBudget::kYoungWaits; ++wait)
    (void)budget->young();
}

TEST(SpinUntil, ReadyInputNeedsNoSpinAndMissingInputEndsTheSpin) {
  SpinBudget budget;
  age(&budget);
  EXPECT_EQ(spinUntil(budget, [] { return true; }), SpinResult::kReady);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(spinUntil(budget, [] { return false; }), SpinResult::kReady);
  // At most the budget plus one yield that ran someone else.
  EXPECT_LT(std::chrono::steady_clock::now() - start, defaults::kLongestSpin + 20ms);
}

// Keeps the calling thread on the first CPU it may use, for as long as it lives.
class OnOneCpu {
 public:
  OnOneCpu() {
    EXPECT_EQ(::sched_getaffinity(0, sizeof(saved_), &saved_), 0);
    CPU_ZERO(&one_);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one_);
        break;
      }
    }
    pin();
  }
  ~OnOneCpu() { EXPECT_EQ(::sched_setaffinity(0, sizeof(saved_), &saved_), 0); }
  // Puts the calling thread (another one, too) on that CPU.
  void pin() const { EXPECT_EQ(::sched_setaffinity(0, sizeof(one_), &one_), 0); }

 private:
  cpu_set_t saved_;
  cpu_set_t one_;
};

// On one CPU a wait yields once and looks; a yield that did not pay makes the next wait sleep
// at once, and input that came during the yield is taken.
TEST(SpinUntil, MovedToOneCpuYieldsOnceInsteadOfSpinningAfterItsNextSleep) {
  SpinBudget budget;
  age(&budget);
  (void)budget.allowedCpus();  // what it may use at start
  int looks = 0;
  SpinResult gave_up, skipped, caught;
  int looks_to_give_up, looks_when_skipped;
  {
    const OnOneCpu moved;
    budget.slept();
    gave_up = spinUntil(budget, [&] { return ++looks > 1'000'000; });
    looks_to_give_up = std::exchange(looks, 0);
    skipped = spinUntil(budget, [&] { return ++looks > 1'000'000; });
    looks_when_skipped = std::exchange(looks, 0);
    SpinBudget fresh;
    age(&fresh);
    caught = spinUntil(fresh, [&] { return ++looks == 1; });
  }
  EXPECT_EQ(gave_up, SpinResult::kNotSpun);
  EXPECT_EQ(looks_to_give_up, 1) << "yielded once and looked, then went to sleep";
  EXPECT_EQ(skipped, SpinResult::kNotSpun);
  EXPECT_EQ(looks_when_skipped, 0) << "backed off: slept at once";
  EXPECT_EQ(caught, SpinResult::kReady);
  EXPECT_EQ(looks, 1);
}

// On a crowded machine (here: this thread on one CPU, another thread always runnable) a young
// waiter sleeps without a yield or a look; an older one yields and looks.
TEST(SpinUntil, AYoungWaiterOnACrowdedMachineSleepsAtOnce) {
  const OnOneCpu pinned;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  std::this_thread::sleep_for(2ms);  // past the life of a runnable count read before it ran
  int looks = 0;
  SpinBudget young;
  const SpinResult young_result = spinUntil(young, [&] { return ++looks > 0; });
  const int young_looks = std::exchange(looks, 0);
  SpinBudget older;
  age(&older);
  const SpinResult older_result = spinUntil(older, [&] { return ++looks > 0; });
  stop = true;
  busy.join();
  EXPECT_EQ(young_result, SpinResult::kNotSpun);
  EXPECT_EQ(young_looks, 0);
  EXPECT_EQ(older_result, SpinResult::kReady);
  EXPECT_EQ(looks, 1);
}

}  // namespace
}  // namespace quenda
