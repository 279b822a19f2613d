// A worker's answers to requests that follow at once on the connection it holds.
#include "runtime/serving/worker_replies.h"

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
  for (int answered = 0; answered < follow.max_requests; ++answered) {
    if (stream.writing() || (follow.others_waiting && follow.others_waiting()))
      return;
    // First under the one waiting rule, then, where no spin is allowed, asleep for a while,
    // as a thread of the connection's own would: a client that calls in a loop then costs one
    // wake-up per call rather than a hand-over through the loop. A hold that saw nothing makes
    // the next ones rarer, as a spin that did not pay does.
    const auto hold_until = Clock::now() + defaults::kLongestFollowUpHold;
    if (stream.awaitInput(t_follow_up_spin, hold_until, &t_follow_up_hold) != kOk)
      return;
    std::optional<Frame> frame;
    if (stream.receive(&frame) != kOk || !frame.has_value())
      return;  // a failure or a partial frame: the loop takes it from here
    if (!answersHere(follow, *frame)) {
      stream.handBack(std::move(*frame));
      return;
    }
    ReplyFrame reply;
    answerTransaction(follow.target.get(), follow.caller, frame->header, frame->payload,
                      std::move(frame->descriptors), &reply);
    stream.queue(std::move(reply));
    if (stream.flush() == FrameStream::Flush::kFailed)
      return;  // the loop finds the socket failed when it sends the rest
  }
}

}  // namespace quenda
