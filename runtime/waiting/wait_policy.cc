// The process's waiting policy: its table of plans, and its one decision from the setting and
// the CPUs allowed at start.
#include "runtime/waiting/wait_policy.h"

#include <sched.h>
#include <stdlib.h>

#include <cstdio>

#include "base/defaults.h"

namespace quenda {
namespace {

// With more runnable threads than CPUs, the places are mostly held by handlers that were
// preempted, not by slow ones: each yield lets one of them run and give its place back, where
// handing the request over would cost the loop and a worker a wake-up each, and queue it
// ahead of every other client's next call. Counted, not timed, so that places held by
// handlers that sleep cost a few microseconds at most.
constexpr int kYieldsForAPlace = 32;

WaitSetting settingFromEnvironment() {
  const char* text = ::secure_getenv(defaults::kWaitVariable);
  if (text == nullptr || *text == '\0')
    return WaitSetting::kAdaptive;
  if (const auto setting = WaitPolicy::parseSetting(text); setting.has_value())
    return *setting;
  // The value is not shown: it may hold anything, and this line may reach a terminal.
  std::fprintf(stderr, "quenda: ignoring %s: neither \"block\" nor \"adaptive\"; using adaptive\n",
               defaults::kWaitVariable);
  return WaitSetting::kAdaptive;
}

}  // namespace

const WaitPolicy& WaitPolicy::process() {
  // Trivially destructible, so waiters may ask it during exit.
  static const WaitPolicy policy(settingFromEnvironment());
  return policy;
}

std::optional<WaitSetting> WaitPolicy::parseSetting(std::string_view text) {
  if (text == "block")
    return WaitSetting::kBlock;
  if (text == "adaptive")
    return WaitSetting::kAdaptive;
  return std::nullopt;
}

WaitPlan WaitPolicy::plan(Waiter waiter) const {
  if (setting_ == WaitSetting::kBlock)
    return WaitPlan{.spins = false, .looks_first = false};
  const bool loop = waiter == Waiter::kServingLoop || waiter == Waiter::kRegistryLoop;
  return WaitPlan{.spins = true, .looks_first = loop};
}

int WaitPolicy::yieldsForAPlace() const {
  return setting_ == WaitSetting::kBlock ? 0 : kYieldsForAPlace;
}

bool WaitPolicy::yieldForAPlace(const std::function<bool()>& taken) const {
  const int yields = yieldsForAPlace();
  for (int yielded = 0; yielded < yields; ++yielded) {
    if (taken())
      return true;
    ::sched_yield();
  }
  return taken();
}

std::chrono::microseconds WaitPolicy::followUpSleep(bool aside) const {
  // Sleeping is blocking: the same under both settings.
  return aside ? std::chrono::microseconds(defaults::kLongestAsideWait)
               : defaults::kLongestFollowUpHold;
}

}  // namespace quenda
