// NameEventWaiters: a held request leaves the map before it is answered, because answering
// it may close a connection (a send that fails), whose on_disconnect comes back here.
#include "registry/daemon/name_event_waiters.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quenda/parcel.h"

namespace quenda {

NameEventWaiters::NameEventWaiters(EventLoop& loop, RegistryObject& registry, Limits limits,
                                   Answer answer)
    : loop_(loop),
      registry_(registry),
      answer_(std::move(answer)),
      quota_(limits.max_waiters, limits.max_user_waiters) {}

NameEventWaiters::~NameEventWaiters() {
  if (timer_.valid())
    loop_.remove(timer_.get());
}

status_t NameEventWaiters::start() {
  timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_.valid())
    return -errno;
  return loop_.add(timer_.get(), EPOLLIN, [this](uint32_t) { onTimer(); });
}

status_t NameEventWaiters::park(const CallerIdentity& caller, uint64_t after,
                                std::chrono::milliseconds wait) {
  if (!timer_.valid() || waiters_.contains(caller.connection))
    return kInvalidOperation;  // frames alternate: a connection holds one request at most
  if (!quota_.charge(caller.uid, 1))
    return kNoMemory;
  const Clock::time_point deadline = Clock::now() + wait;
  waiters_.emplace(caller.connection, Waiter{caller.uid, after, deadline});
  deadlines_.emplace(deadline, caller.connection);
  if (deadline < armed_for_)
    arm();
  return kOk;
}

void NameEventWaiters::eventsRecorded() {
  if (waiters_.empty() || events_pending_)
    return;
  events_pending_ = true;
  arm();
}

void NameEventWaiters::forget(uint64_t connection) {
  static_cast<void>(release(connection));
}

bool NameEventWaiters::release(uint64_t connection) {
  const auto found = waiters_.find(connection);
  if (found == waiters_.end())
    return false;
  quota_.release(found->second.uid, 1);
  deadlines_.erase({found->second.deadline, connection});
  waiters_.erase(found);
  return true;
}

void NameEventWaiters::onTimer() {
  uint64_t ticks = 0;
  const ssize_t drained = ::read(timer_.get(), &ticks, sizeof(ticks));
  static_cast<void>(drained);  // how many expiries does not matter
  armed_for_ = Clock::time_point::max();
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<uint64_t, uint64_t>> due;  // connection, events seen
  // Every request may have news after events; otherwise only the expired ones are visited.
  if (std::exchange(events_pending_, false)) {
    for (const auto& [connection, waiter] : waiters_) {
      if (waiter.deadline <= now || registry_.hasNameEventsAfter(waiter.after))
        due.emplace_back(connection, waiter.after);
    }
  } else {
    for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now; ++it)
      due.emplace_back(it->second, waiters_.at(it->second).after);
  }
  for (const auto& [connection, after] : due)
    static_cast<void>(release(connection));
  for (const auto& [connection, after] : due) {
    Parcel reply;
    registry_.writeNameEvents(after, &reply);
    answer_(connection, kOk, reply.data());
  }
  arm();
}

void NameEventWaiters::arm() {
  if (!timer_.valid())
    return;
  itimerspec when{};
  armed_for_ = Clock::time_point::max();
  if (events_pending_) {
    when.it_value.tv_nsec = 1;  // at once, on the loop's next turn
    armed_for_ = Clock::now();
  } else if (!deadlines_.empty()) {
    armed_for_ = deadlines_.begin()->first;
    const auto left = std::max(armed_for_ - Clock::now(), Clock::duration(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
  }
  // All zero disarms it: nobody waits.
  const int result = ::timerfd_settime(timer_.get(), 0, &when, nullptr);
  static_cast<void>(result);
}

}  // namespace quenda
