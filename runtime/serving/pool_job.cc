// PoolJob and WorkerHandBack: a worker's side of a request, and the way back to the loop.
#include "runtime/serving/pool_job.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "runtime/serving/transaction_step.h"
#include "runtime/serving/worker_replies.h"

namespace quenda {

status_t WorkerHandBack::open() {
  event_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  return event_.valid() ? kOk : -errno;
}

void WorkerHandBack::post(Done finished) {
  std::lock_guard lock(mutex_);
  // The loop reads the eventfd before it takes the list, so one wake-up per batch is enough.
  if (done_.empty()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(event_.get(), &one, sizeof(one));
  }
  done_.push_back(std::move(finished));
}

void WorkerHandBack::take(std::vector<Done>* done) {
  uint64_t count;
  [[maybe_unused]] const ssize_t ignored = ::read(event_.get(), &count, sizeof(count));
  done->clear();
  std::lock_guard lock(mutex_);
  done->swap(done_);
}

void PoolJob::operator()() {
  const uint32_t handle = request->header.target;
  if (stream == nullptr) {
    ReplyFrame reply;
    answerTransaction(target.get(), caller, std::move(*request), &reply);
    hand_back->post({caller.connection, nullptr, std::move(reply)});
    return;
  }
  answerTransaction(target.get(), caller, std::move(*request), &stream->nextOutput());
  if (stream->flush() == FrameStream::Flush::kDone && follow_up) {
    FollowUp follow;
    follow.target = target;
    follow.handle = handle;
    follow.caller = caller;
    follow.others_waiting = [pool = pool] { return pool->queuedCount() > 0; };
    follow.pool = pool;
    serveFollowUps(follow, *stream);
  }
  hand_back->post({caller.connection, std::move(stream), {}});
}

}  // namespace quenda
