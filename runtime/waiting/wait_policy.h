// The one waiting policy of a process: how each of its waiters waits for a peer, decided once
// from the process's setting (QUENDA_WAIT). Every waiting
// loop of the runtime asks it: whether to spin (yield and look) before it sleeps, and under
// which rule, how long to sleep holding a connection, how often to yield for a place.
//
//   adaptive (the default)  a waiter spins only while that pays (spin_wait.h); a worker
//                           yields a few times for a handler's place before it hands its
//                           request over
//   block                   every wait sleeps in the kernel at once: no spin, no yield
//
// A waiter is named by its role: a client waiting for its reply, a serving process's loop
// and its workers waiting for their clients' next requests, the registry daemon's loop. Each
// role asks only for its own row, so a process that calls and serves gets both.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace quenda {

enum class WaitSetting { kAdaptive, kBlock };

// Who waits, by the role of the code that waits.
enum class Waiter {
  kReply,         // a client, for its reply
  kServingLoop,   // a serving process's event loop, after a turn with events
  kFollowUp,      // a serving process's worker, for its client's next request
  kRegistryLoop,  // the registry daemon's event loop, after a turn with events
};

// What one waiter does before it sleeps.
struct WaitPlan {
  // Whether it may yield and look before it sleeps, under the adaptive rule (spin_wait.h).
  bool spins = false;
  // Whether it looks before its first yield: a loop serving many peers mostly finds more; a
  // reader that has just written to its one peer seldom finds the answer yet.
  bool looks_first = false;
  // The CPUs a spin counts on (on one, a spin is one yield and a look). 0, as every row of
  // the policy has it: those the process may use, read when it first spins and again at most
  // ten times a second (spin_wait.cc), so that a process moved to one CPU stops spinning.
  int cpus = 0;

  bool operator==(const WaitPlan&) const = default;
};

class WaitPolicy {
 public:
  explicit WaitPolicy(WaitSetting setting) : setting_(setting) {}

  // The process's policy: decided at the first ask from QUENDA_WAIT (an unknown value is
  // reported once on standard error and waits adaptively). Never changes after.
  static const WaitPolicy& process();

  // "block" or "adaptive"; nullopt for anything else.
  static std::optional<WaitSetting> parseSetting(std::string_view text);

  WaitSetting setting() const { return setting_; }
  WaitPlan plan(Waiter waiter) const;
  // Yields a worker waiting aside makes for a place before it hands its request to the loop.
  int yieldsForAPlace() const;
  // Asks taken() until it holds, yielding between asks, yieldsForAPlace() times at most:
  // whether it held.
  bool yieldForAPlace(const std::function<bool()>& taken) const;
  // How long a worker whose reply went out sleeps for its client's next request, holding the
  // connection: aside from the pool's limits, or in its place (briefly: others may want it).
  std::chrono::microseconds followUpSleep(bool aside) const;

 private:
  WaitSetting setting_;
};

}  // namespace quenda
