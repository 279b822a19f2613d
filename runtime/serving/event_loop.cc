// The event loop of every serving process: one thread, level-triggered epoll, callbacks per
// descriptor.
//
// The rules, which every caller in the daemon relies on:
//
// 1. A turn is one epoll_wait and the dispatch of the events it returned, in the order the
//    kernel gave them. Each ready descriptor is dispatched at most once per turn: epoll reports
//    a descriptor once per wait, and a callback is given every ready bit at once. Because the
//    loop is level-triggered, a callback may do a bounded amount of work (one read of bounded
//    size, one write) and leave the rest for later turns; this is what keeps one busy peer
//    from starving the others.
// 2. Removal is safe inside a callback, of its own descriptor or of any other. Events carry
//    a token, not the descriptor: a removed watch's token is gone from the table, so an event
//    still queued for it later in the same turn is skipped, and a new watch that reuses the
//    descriptor number gets a new token and never receives that stale event. The callback
//    being run is copied out before it is called, so removing its watch does not destroy the
//    code that is running.
// 3. Adding inside a callback is safe; the new descriptor is first dispatched in a later turn.
// 4. Before each wait the before-wait hook, when set, runs and bounds the wait; it is where
//    work queued during a turn is done in bounded steps, and where deadlines are checked.
// 5. The loop ends when stop() was called: the current turn completes, then run() returns kOk.
//    It also ends, with the negative errno, when epoll_wait fails for a reason other than a
//    signal interrupting it. Nothing else ends it; in particular, having no watches does not.
#include "runtime/serving/event_loop.h"

#include <errno.h>
#include <sys/epoll.h>

#include <array>

namespace quenda {
namespace {

// Events handled per turn; more ready descriptors simply wait for the next turn.
constexpr int kMaxEventsPerTurn = 64;

}  // namespace

status_t EventLoop::init() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid())
    return -errno;
  epoll_ = std::move(epoll);
  return kOk;
}

status_t EventLoop::add(int fd, uint32_t events, Callback callback) {
  if (token_of_fd_.contains(fd))
    return kInvalidOperation;
  const uint64_t token = next_token_++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
    return -errno;
  watches_.emplace(token, Watch{fd, std::move(callback)});
  token_of_fd_.emplace(fd, Watched{token, events});
  return kOk;
}

status_t EventLoop::modify(int fd, uint32_t events) {
  const auto found = token_of_fd_.find(fd);
  if (found == token_of_fd_.end())
    return kNameNotFound;
  if (found->second.events == events)
    return kOk;
  epoll_event event{};
  event.events = events;
  event.data.u64 = found->second.token;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0)
    return -errno;
  found->second.events = events;
  return kOk;
}

void EventLoop::remove(int fd) {
  const auto found = token_of_fd_.find(fd);
  if (found == token_of_fd_.end())
    return;
  // Failure only means the descriptor is already gone from the set; the table is what counts.
  (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  watches_.erase(found->second.token);
  token_of_fd_.erase(found);
}

status_t EventLoop::run() {
  std::array<epoll_event, kMaxEventsPerTurn> events;
  // After a turn that handled events, the loop may look for more before it sleeps, as its
  // plan says: the next request of a client that calls in a loop mostly comes soon, and a
  // loop still running spares its CPU a wake-up per request.
  const bool may_spin = spin_budget_.plan().spins;
  bool handled = false;  // whether the last turn had events
  while (!stopping_) {
    const int timeout = before_wait_ ? before_wait_() : -1;
    if (stopping_)
      break;
    int ready = 0;
    // After a turn with events the next request of a client that calls in a loop mostly comes
    // soon; the adaptive rule (spin_wait.h) decides whether to look for it before sleeping.
    const auto start = std::chrono::steady_clock::now();
    SpinResult spin = SpinResult::kNotSpun;
    if (handled && timeout != 0 && may_spin) {
      spin = spinUntil(spin_budget_, [&] {
        ready = ::epoll_wait(epoll_.get(), events.data(), kMaxEventsPerTurn, 0);
        return ready != 0;
      });
    }
    if (ready == 0)
      ready = ::epoll_wait(epoll_.get(), events.data(), kMaxEventsPerTurn, timeout);
    if (handled && timeout != 0 && may_spin)
      spin_budget_.record(std::chrono::steady_clock::now() - start, spin);
    handled = ready > 0;
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return -errno;
    }
    for (int i = 0; i < ready; ++i) {
      const auto found = watches_.find(events[i].data.u64);
      if (found == watches_.end())
        continue;  // removed earlier in this turn
      const Callback callback = found->second.callback;
      callback(events[i].events);
    }
  }
  stopping_ = false;
  return kOk;
}

}  // namespace quenda
