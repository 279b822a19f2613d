// NameEventWaiters: the event subscribers' requests the daemon holds (EventParking): each
// is answered on the loop once there are events after what it has seen, or when its wait is
// over, by one timer that fires for the earliest deadline, or at once when events were
// recorded. A connection holds at most one request (frames alternate), and the requests
// held are charged to their users by the share rule (SharedQuota): a user at its share is
// answered kNoMemory at once. Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "registry/registry_object.h"
#include "registry/shared_quota.h"
#include "runtime/serving/event_loop.h"

namespace quenda {

class NameEventWaiters : public EventParking {
 public:
  // Held requests in all and per user; each costs a few dozen bytes beside the connection
  // that holds it. The daemon allows half its connection limits.
  struct Limits {
    size_t max_waiters;
    size_t max_user_waiters;
  };
  // How a held request is answered: status, with the payload when kOk.
  using Answer =
      std::function<void(uint64_t connection, status_t status, std::span<const uint8_t> payload)>;

  // REQUIRES: loop and registry outlive this object.
  NameEventWaiters(EventLoop& loop, RegistryObject& registry, Limits limits, Answer answer);
  ~NameEventWaiters() override;
  NameEventWaiters(const NameEventWaiters&) = delete;
  NameEventWaiters& operator=(const NameEventWaiters&) = delete;

  // Creates the timer and watches it on the loop.
  [[nodiscard]] status_t start();

  [[nodiscard]] status_t park(const CallerIdentity& caller, uint64_t after,
                              std::chrono::milliseconds wait) override;
  void eventsRecorded() override;
  // The connection closed: its request, if any, is let go (and its charge released).
  void forget(uint64_t connection);
  size_t size() const { return waiters_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiter {
    uid_t uid;
    uint64_t after;
    Clock::time_point deadline;
  };

  void onTimer();
  // Sets the timer to the earliest deadline, or at once when events wait to be delivered.
  void arm();

  EventLoop& loop_;
  RegistryObject& registry_;
  Answer answer_;
  SharedQuota quota_;
  UniqueFd timer_;
  bool events_pending_ = false;
  // When the timer fires next; max() when it is not set.
  Clock::time_point armed_for_ = Clock::time_point::max();
  std::unordered_map<uint64_t, Waiter> waiters_;
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;  // with each connection

  // Takes connection's request out; false when it holds none.
  bool release(uint64_t connection);
};

}  // namespace quenda
