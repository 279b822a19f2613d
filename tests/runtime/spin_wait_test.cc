// The waiting rule: the kernel texts it reads, the adaptive budget, and that a spin stops
// where it must (one allowed CPU, input that never comes).
#include "runtime/io/spin_wait.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string_view>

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
  SpinBudget budget(SpinBudget::Waiter::kClient);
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

TEST(SpinUntil, ReadyInputNeedsNoSpinAndMissingInputEndsTheSpin) {
  SpinBudget budget(SpinBudget::Waiter::kClient);
  EXPECT_EQ(spinUntil(budget, [] { return true; }), SpinResult::kReady);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(spinUntil(budget, [] { return false; }), SpinResult::kReady);
  // At most the budget plus one yield that ran someone else.
  EXPECT_LT(std::chrono::steady_clock::now() - start, defaults::kLongestSpin + 20ms);
}

cpu_set_t firstCpuOf(const cpu_set_t& set) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}

// Moved to one CPU, no waiter spins once it has slept: a loop looks once and sleeps; a client
// or a worker may hand the CPU to its peer with one yield and look once more (only when no
// more than the two of them are runnable, which a loaded machine decides), never again.
TEST(SpinUntil, MovedToOneCpuNobodySpinsAfterItsNextSleep) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(saved), &saved), 0);
  const cpu_set_t one = firstCpuOf(saved);
  const struct {
    SpinBudget::Waiter waiter;
    int most_looks;
  } cases[] = {{SpinBudget::Waiter::kLoop, 1},
               {SpinBudget::Waiter::kClient, 2},
               {SpinBudget::Waiter::kWorker, 2}};
  for (const auto& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.waiter));
    SpinBudget budget(test.waiter);
    (void)budget.allowedCpus();  // what it may use at start
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    budget.slept();
    int looks = 0;
    const SpinResult result = spinUntil(budget, [&] { return ++looks > 1'000'000; });
    ASSERT_EQ(::sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(result, SpinResult::kNotSpun);
    EXPECT_GE(looks, 1);
    EXPECT_LE(looks, test.most_looks);
  }
}

// A hand-over pays when the answer is there after the one yield.
TEST(SpinUntil, AHandOverThatFindsTheAnswerIsReady) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(saved), &saved), 0);
  const cpu_set_t one = firstCpuOf(saved);
  SpinBudget budget(SpinBudget::Waiter::kClient);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  int looks = 0;
  const SpinResult result = spinUntil(budget, [&] { return ++looks == 2; });
  ASSERT_EQ(::sched_setaffinity(0, sizeof(saved), &saved), 0);
  // Whether it handed over depends on what else runs; when it did, the answer was taken.
  EXPECT_EQ(result == SpinResult::kReady, looks == 2);
  EXPECT_LE(looks, 2);
}

// Of the two ends of a round trip only the client spins: a worker with several CPUs looks once
// and sleeps.
TEST(SpinUntil, AWorkerDoesNotSpinOnSeveralCpus) {
  SpinBudget budget(SpinBudget::Waiter::kWorker);
  if (budget.allowedCpus() < 2)
    GTEST_SKIP() << "this machine lets the test use one CPU only";
  int looks = 0;
  EXPECT_EQ(spinUntil(budget, [&] { return ++looks > 1'000'000; }), SpinResult::kNotSpun);
  EXPECT_EQ(looks, 1);
}

}  // namespace
}  // namespace quenda
