// The waiting policy: its decisions for each waiter and setting, QUENDA_WAIT, the kernel texts
// the allowance is read from, the adaptive budget, and that a spin stops where it must (one
// allowed CPU, input that never comes, a crowded machine).
#include "runtime/waiting/wait_policy.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/defaults.h"
#include "runtime/waiting/cpu_allowance.h"
#include "runtime/waiting/spin_wait.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

TEST(WaitPolicy, EachWaiterGetsItsRowOfTheSetting) {
  const struct {
    WaitSetting setting;
    Waiter waiter;
    WaitPlan plan;
  } cases[] = {
      {WaitSetting::kAdaptive, Waiter::kReply, {.spins = true, .looks_first = false}},
      {WaitSetting::kAdaptive, Waiter::kFollowUp, {.spins = true, .looks_first = false}},
      {WaitSetting::kAdaptive, Waiter::kServingLoop, {.spins = true, .looks_first = true}},
      {WaitSetting::kAdaptive, Waiter::kRegistryLoop, {.spins = true, .looks_first = true}},
      {WaitSetting::kBlock, Waiter::kReply, {.spins = false, .looks_first = false}},
      {WaitSetting::kBlock, Waiter::kFollowUp, {.spins = false, .looks_first = false}},
      {WaitSetting::kBlock, Waiter::kServingLoop, {.spins = false, .looks_first = false}},
      {WaitSetting::kBlock, Waiter::kRegistryLoop, {.spins = false, .looks_first = false}},
  };
  for (const auto& c : cases) {
    const WaitPolicy policy(c.setting);
    EXPECT_EQ(policy.plan(c.waiter), c.plan)
        << "setting " << static_cast<int>(c.setting) << " waiter " << static_cast<int>(c.waiter);
  }
  // A worker yields for a place only where the rule adapts; it sleeps for its client's next
  // request under both settings, in its place only briefly.
  const WaitPolicy adaptive(WaitSetting::kAdaptive);
  const WaitPolicy block(WaitSetting::kBlock);
  int asks = 0;
  EXPECT_FALSE(block.yieldForAPlace([&] { return ++asks < 0; }));
  EXPECT_EQ(std::exchange(asks, 0), 1) << "blocking asks once, without a yield";
  EXPECT_FALSE(adaptive.yieldForAPlace([&] { return ++asks < 0; }));
  EXPECT_EQ(std::exchange(asks, 0), adaptive.yieldsForAPlace() + 1);
  EXPECT_GT(adaptive.yieldsForAPlace(), 0);
  EXPECT_TRUE(adaptive.yieldForAPlace([&] { return ++asks == 3; }));
  EXPECT_EQ(asks, 3) << "stops at the place it took";
  for (const WaitPolicy* policy : {&adaptive, &block}) {
    EXPECT_EQ(policy->followUpSleep(true), defaults::kLongestAsideWait);
    EXPECT_EQ(policy->followUpSleep(false), defaults::kLongestFollowUpHold);
  }
  for (const Waiter waiter : {Waiter::kReply, Waiter::kRegistryLoop})
    EXPECT_EQ(adaptive.plan(waiter).cpus, 0) << "the process's CPUs, read as it spins";
}

// QUENDA_WAIT decides the process's policy at its first ask; anything but the two words is
// reported (without its text) and waits adaptively. Each case runs in a fresh process.
TEST(WaitPolicyDeathTest, TheVariableDecidesTheProcessSetting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* value;
    WaitSetting expected;
    const char* said;
  } cases[] = {
      {nullptr, WaitSetting::kAdaptive, "^$"},
      {"", WaitSetting::kAdaptive, "^$"},
      {"block", WaitSetting::kBlock, "^$"},
      {"adaptive", WaitSetting::kAdaptive, "^$"},
      {"Block\x1b[2J", WaitSetting::kAdaptive, "ignoring QUENDA_WAIT: neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    EXPECT_EXIT(
        {
          if (c.value == nullptr)
            ::unsetenv(defaults::kWaitVariable);
          else
            ::setenv(defaults::kWaitVariable, c.value, 1);
          const WaitPolicy& policy = WaitPolicy::process();
          ::_exit(policy.setting() == c.expected && &policy == &WaitPolicy::process() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.said);
  }
}

TEST(WaitPolicy, ParsesOnlyItsTwoWords) {
  EXPECT_EQ(WaitPolicy::parseSetting("block"), WaitSetting::kBlock);
  EXPECT_EQ(WaitPolicy::parseSetting("adaptive"), WaitSetting::kAdaptive);
  for (const std::string_view text : {"", "BLOCK", "block ", "spin", "adaptive\n"})
    EXPECT_EQ(WaitPolicy::parseSetting(text), std::nullopt) << text;
}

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

constexpr WaitPlan kSpinning{.spins = true, .looks_first = false, .cpus = 2};
constexpr WaitPlan kOneCpu{.spins = true, .looks_first = false, .cpus = 1};

TEST(SpinBudget, FollowsTheGapsAndBacksOffWhenASpinDidNotPay) {
  SpinBudget budget(kSpinning);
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

  // Input caught by a yield that ran other work: the backing off goes on growing, as after
  // misses, while a catch without a crowd starts it again.
  for (int caught = 1, skipped = 2; caught <= 3; ++caught, skipped *= 2) {
    budget.backOffCaught();
    budget.record(1s, SpinResult::kReady);
    for (int i = 0; i < skipped; ++i)
      EXPECT_EQ(budget.next(), 0ns) << "caught in a crowd " << caught << " wait " << i;
    EXPECT_GT(budget.next(), 0ns) << "caught in a crowd " << caught;
  }
  budget.record(0ns, SpinResult::kReady);
  budget.backOff();
  EXPECT_EQ(budget.next(), 0ns);
  EXPECT_GT(budget.next(), 0ns) << "a catch without a crowd starts the count again";

  SpinBudget blocking(WaitPlan{.spins = false, .cpus = 2});
  for (int i = 0; i < 64; ++i)
    blocking.record(10us, SpinResult::kReady);
  EXPECT_EQ(blocking.next(), 0ns) << "a plan that does not spin never does";
}

// A waiter past its first few waits, which yield only on an idle machine.
void age(SpinBudget* budget) {
  for (int wait = 0; wait < SpinBudget::kYoungWaits; ++wait)
    (void)budget->young();
}

TEST(SpinUntil, ReadyInputNeedsNoSpinAndMissingInputEndsTheSpin) {
  SpinBudget budget(kSpinning);
  age(&budget);
  EXPECT_EQ(spinUntil(budget, [] { return true; }), SpinResult::kReady);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(spinUntil(budget, [] { return false; }), SpinResult::kReady);
  // At most the budget plus one yield that ran someone else.
  EXPECT_LT(std::chrono::steady_clock::now() - start, defaults::kLongestSpin + 20ms);

  SpinBudget blocking(WaitPlan{.spins = false, .looks_first = true, .cpus = 2});
  age(&blocking);
  int looks = 0;
  EXPECT_EQ(spinUntil(blocking, [&] { return ++looks > 0; }), SpinResult::kNotSpun);
  EXPECT_EQ(looks, 0) << "a blocking waiter neither yields nor looks";
}

// On one CPU a wait yields once and looks; a yield that did not pay makes the next wait sleep
// at once, and input that came during the yield is taken.
TEST(SpinUntil, OnOneCpuAWaitYieldsOnceInsteadOfSpinning) {
  SpinBudget budget(kOneCpu);
  age(&budget);
  int looks = 0;
  EXPECT_EQ(spinUntil(budget, [&] { return ++looks > 1'000'000; }), SpinResult::kNotSpun);
  EXPECT_EQ(std::exchange(looks, 0), 1) << "yielded once and looked, then went to sleep";
  EXPECT_EQ(spinUntil(budget, [&] { return ++looks > 1'000'000; }), SpinResult::kNotSpun);
  EXPECT_EQ(std::exchange(looks, 0), 0) << "backed off: slept at once";
  SpinBudget fresh(kOneCpu);
  age(&fresh);
  EXPECT_EQ(spinUntil(fresh, [&] { return ++looks == 1; }), SpinResult::kReady);
  EXPECT_EQ(looks, 1);
}

// Keeps the calling thread on the first CPU it may use, for as long as it lives.
class OnOneCpu {
 public:
  OnOneCpu() {
    EXPECT_EQ(::sched_getaffinity(0, sizeof(saved_), &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  }
  ~OnOneCpu() { EXPECT_EQ(::sched_setaffinity(0, sizeof(saved_), &saved_), 0); }

 private:
  cpu_set_t saved_;
};

// A waiter of the policy's rows counts on the CPUs the process may use as read lately: moved
// to one, it yields once and looks instead of spinning on, once the last reading is old.
TEST(SpinUntil, MovedToOneCpuStopsSpinningSoonAfter) {
  SpinBudget budget(WaitPlan{.spins = true});
  age(&budget);
  int looks = 0;
  {
    const OnOneCpu moved;
    std::this_thread::sleep_for(150ms);  // past the life of a reading taken before the move
    EXPECT_EQ(spinUntil(budget, [&] { return ++looks > 1'000'000; }), SpinResult::kNotSpun);
  }
  EXPECT_EQ(looks, 1) << "yielded once and looked, then went to sleep";
}

// On a crowded machine (here: a process of one CPU, another thread always runnable) a young
// waiter sleeps without a yield or a look; an older one yields and looks.
TEST(SpinUntil, AYoungWaiterOnACrowdedMachineSleepsAtOnce) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  std::this_thread::sleep_for(3ms);  // past the life of a runnable count read before it ran
  int looks = 0;
  SpinBudget young(kOneCpu);
  const SpinResult young_result = spinUntil(young, [&] { return ++looks > 0; });
  const int young_looks = std::exchange(looks, 0);
  SpinBudget older(kOneCpu);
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
