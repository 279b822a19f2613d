// EventLoop: a single-threaded readiness loop over epoll, the one that every serving process
// runs (the registry daemon on its main thread, services on a thread of theirs). Owns the epoll
// descriptor, not the descriptors it watches. The rules that make it safe to use are written
// at the top of event_loop.cc. Not thread-safe: every call comes from the loop's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "runtime/waiting/spin_wait.h"

namespace quenda {

class EventLoop {
 public:
  // Called with the epoll event bits (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR) that were ready.
  using Callback = std::function<void(uint32_t events)>;
  // Runs before each wait; gives how long the wait may last in milliseconds (-1: until an
  // event), so that work left over from a turn, and deadlines, get their turn too.
  using BeforeWait = std::function<int()>;

  // plan: how the loop waits after a turn with events, its row of the process's waiting
  // policy (wait_policy.h).
  explicit EventLoop(WaitPlan plan = WaitPolicy::process().plan(Waiter::kServingLoop))
      : spin_budget_(plan) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  [[nodiscard]] status_t init();

  // Watches fd for events (EPOLLIN and/or EPOLLOUT; hang-ups and errors always report).
  // REQUIRES: fd is not watched yet and stays open until remove(fd).
  [[nodiscard]] status_t add(int fd, uint32_t events, Callback callback);
  // Changes the events fd is watched for: the one place where they change. Asking for the
  // events already watched costs no system call.
  [[nodiscard]] status_t modify(int fd, uint32_t events);
  // Stops watching fd; safe from inside any callback, including fd's own.
  void remove(int fd);
  size_t watchCount() const { return watches_.size(); }
  void setBeforeWait(BeforeWait hook) { before_wait_ = std::move(hook); }

  // Runs turns until stop(). kOk after stop(), a negative errno when waiting fails.
  [[nodiscard]] status_t run();
  // Ends run() once the current turn is done.
  void stop() { stopping_ = true; }

 private:
  struct Watch {
    int fd;
    Callback callback;
  };

  UniqueFd epoll_;
  // Keyed by a token that is never reused, so an event queued for a removed descriptor can
  // never reach a later watch that happens to get the same descriptor number.
  std::unordered_map<uint64_t, Watch> watches_;
  struct Watched {
    uint64_t token;
    uint32_t events;
  };
  std::unordered_map<int, Watched> token_of_fd_;
  uint64_t next_token_ = 1;
  BeforeWait before_wait_;
  SpinBudget spin_budget_;
  bool stopping_ = false;
};

}  // namespace quenda
