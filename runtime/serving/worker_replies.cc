// A worker's answers to requests that follow at once on the connection it holds.
#include "runtime/serving/worker_replies.h"

#include <optional>

#include "base/wire_format.h"
#include "runtime/serving/transaction_step.h"
#include "runtime/waiting/spin_wait.h"
#include "runtime/waiting/wait_policy.h"

namespace quenda {
namespace {

// What this worker learned about how soon its clients' next requests come: for spinning
// (under the policy's plan), and for sleeping while it holds the connection (a count of
// sleeps that paid, which never spins itself).
thread_local SpinBudget t_follow_up_spin(WaitPolicy::process().plan(Waiter::kFollowUp));
thread_local SpinBudget t_follow_up_hold(WaitPlan{.spins = true});

// Takes a place again, yielding as often as the policy says while none is free.
bool resumeSoon(WorkerPool& pool) {
  return WaitPolicy::process().yieldForAPlace([&pool] { return pool.resume(); });
}

bool answersHere(const FollowUp& follow, const Frame& frame) {
  return frame.header.kind == wire::FrameKind::kTransaction &&
         frame.header.target == follow.handle && frame.header.code != kInterfaceQueryTransaction &&
         frame.header.code != kTraceTransaction;  // the loop answers it, for every object
}

}  // namespace

void serveFollowUps(const FollowUp& follow, FrameStream& stream) {
  const WaitPolicy& policy = WaitPolicy::process();
  bool aside = false;
  // Whatever ends the loop, a worker still aside counts as a thread of the pool again before
  // the stream goes back to the loop, which may then want a worker at once.
  struct AsideEnd {
    WorkerPool* pool;
    const bool& aside;
    ~AsideEnd() {
      if (aside)
        pool->endAside();
    }
  } aside_end{follow.pool, aside};
  for (int answered = 0; answered < follow.max_requests; ++answered) {
    if (stream.writing())
      return;
    if (!aside)
      aside = follow.pool != nullptr && follow.pool->stepAside();
    if (!aside && follow.others_waiting && follow.others_waiting())
      return;
    // Aside, the worker sleeps as a thread of the connection's own would, and a client that
    // calls in a loop costs one wake-up per call rather than a hand-over through the loop. In
    // its place it may hold the connection only briefly, since others may want that place,
    // and a hold that saw nothing makes the next ones rarer, as a spin that did not pay does.
    const auto sleep = policy.followUpSleep(aside);
    // Aside, it sleeps in the receive, which takes the request by the call that waited for it.
    // Its timeout is a little shorter than the sleep, so that a spin before it leaves room.
    if (aside)
      (void)stream.sleepInReceive(sleep * 9 / 10);
    const auto until = Clock::now() + sleep;
    const status_t waited =
        stream.awaitInput(t_follow_up_spin, until, aside ? nullptr : &t_follow_up_hold);
    if (waited != kOk)
      return;
    std::optional<Frame> frame;
    if (stream.receive(&frame) != kOk || !frame.has_value())
      return;  // a failure or a partial frame: the loop takes it from here
    if (!answersHere(follow, *frame) || (aside && !resumeSoon(*follow.pool))) {
      stream.handBack(std::move(*frame));
      return;
    }
    aside = false;
    answerTransaction(follow.target.get(), follow.caller, std::move(*frame), &stream.nextOutput());
    if (stream.flush() == FrameStream::Flush::kFailed)
      return;  // the loop finds the socket failed when it sends the rest
  }
}

}  // namespace quenda
