// A worker's answers to requests that follow at once on the connection it holds.
#include "runtime/serving/worker_replies.h"

#include <sched.h>

#include <optional>

#include "base/wire_format.h"
#include "runtime/io/spin_wait.h"
#include "runtime/serving/transaction_step.h"

namespace quenda {
namespace {

// What this worker learned about how soon its clients' next requests come: for spinning,
// and for sleeping while it holds the connection.
thread_local SpinBudget t_follow_up_spin;
thread_local SpinBudget t_follow_up_hold;

// Yields a worker waiting aside makes for a place before it hands its request to the loop.
// With more runnable threads than CPUs, the places are mostly held by handlers that were
// preempted, not by slow ones: each yield lets one of them run and give its place back, where
// handing the request over would cost the loop and a worker a wake-up each, and queue it
// ahead of every other client's next call. Counted, not timed, so that places held by
// handlers that sleep cost a few microseconds at most.
constexpr int kYieldsForAPlace = 32;

bool resumeSoon(WorkerPool& pool) {
  for (int yields = 0; yields < kYieldsForAPlace; ++yields) {
    if (pool.resume())
      return true;
    ::sched_yield();
  }
  return pool.resume();
}

bool answersHere(const FollowUp& follow, const Frame& frame) {
  return frame.header.kind == wire::FrameKind::kTransaction &&
         frame.header.target == follow.handle && frame.header.code != kInterfaceQueryTransaction &&
         frame.header.code != kTraceTransaction;  // the loop answers it, for every object
}

}  // namespace

void serveFollowUps(const FollowUp& follow, FrameStream& stream) {
  if (follow.wait == std::chrono::microseconds::zero())
    return;
  // The worker slept in the pool before this job: it may have been moved meanwhile.
  t_follow_up_spin.slept();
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
    const status_t waited =
        aside ? stream.awaitInput(t_follow_up_spin, Clock::now() + defaults::kLongestAsideWait)
              : stream.awaitInput(t_follow_up_spin, Clock::now() + defaults::kLongestFollowUpHold,
                                  &t_follow_up_hold);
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
    ReplyFrame reply;
    answerTransaction(follow.target.get(), follow.caller, frame->header, frame->payload,
                      std::move(frame->descriptors), &reply);
    stream.queue(std::move(reply));
    if (stream.flush() == FrameStream::Flush::kFailed)
      return;  // the loop finds the socket failed when it sends the rest
  }
}

}  // namespace quenda
