// PoolJob: a request the serving core hands to its worker pool; WorkerHandBack: how what the
// worker made (the reply, or the connection's stream with the reply in it) comes back to the
// loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"
#include "runtime/io/frame_stream.h"
#include "runtime/serving/worker_pool.h"

namespace quenda {

// Shared with the jobs, so that a job that finishes after the core is gone still has
// somewhere to put its reply. post() from any thread; the rest on the loop's thread.
class WorkerHandBack {
 public:
  struct Done {
    uint64_t peer;
    // The connection's stream, when the worker held it: its last reply queued (and perhaps
    // partly sent), and whatever it read but did not answer.
    std::shared_ptr<FrameStream> stream;
    ReplyFrame reply;  // the reply to send, when the worker did not hold the stream
  };

  // Makes the eventfd that wakes the loop.
  [[nodiscard]] status_t open();
  int fd() const { return event_.get(); }
  void post(Done finished);
  // Everything posted since the last call (the loop, woken by fd()), in *done, whose storage
  // (emptied) the next posts use: the two lists trade places, neither made anew per call.
  void take(std::vector<Done>* done);

 private:
  std::mutex mutex_;
  std::vector<Done> done_;  // guarded by mutex_
  UniqueFd event_;
};

// The worker answers the request; when it holds the connection's stream it sends the reply
// itself, sparing the client a wait for the loop, and may answer the client's next requests
// too (worker_replies.h). The stream, or else the reply, goes back through hand_back.
struct PoolJob {
  sp<IBinder> target;
  CallerIdentity caller;
  std::shared_ptr<Frame> request;  // shared: a pool job is copied
  std::shared_ptr<WorkerHandBack> hand_back;
  std::shared_ptr<FrameStream> stream;
  bool follow_up = false;  // whether to wait for the client's next request
  WorkerPool* pool = nullptr;

  void operator()();
};

}  // namespace quenda
