// What a worker does with the connection of the request it answered, without the loop thread:
// it holds the connection's stream, sends the reply as far as the socket takes it, and answers
// the same client's next requests when they follow at once. A client that calls in a loop
// then costs no hand-over between the loop thread and a worker per call, which on a busy or
// single CPU is most of a round trip. The stream then goes back to the loop whole: the reply
// still going out, a frame taken but not answered, a partial frame, or why it broke.
#pragma once

#include <functional>

#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "runtime/io/frame_stream.h"
#include "runtime/serving/worker_pool.h"

namespace quenda {

struct FollowUp {
  sp<IBinder> target;   // the object the first request went to
  uint32_t handle = 0;  // its handle on the wire
  CallerIdentity caller;
  // How many requests to answer here at most.
  int max_requests = 1024;
  // True when other requests wait for a worker: one that could not step aside then stops
  // waiting for more.
  std::function<bool()> others_waiting;
  // The pool the worker belongs to, when it may wait aside (WorkerPool::stepAside) between
  // requests; null: it waits in its place, briefly.
  WorkerPool* pool = nullptr;
};

// Once stream's output has gone out whole, waits for the client's next frame and answers it
// here when it is a transaction to the same object (not a descriptor query), again and
// again. The wait is spent aside from the pool's limits where the pool lets it, otherwise in
// the worker's place, briefly, each as the process's waiting policy says. Frames
// still alternate: nothing is read before the previous reply is out. A frame it does not
// answer, or may not answer now because the object's workers are all busy, is handed back to
// the stream, for the loop to dispatch first.
void serveFollowUps(const FollowUp& follow, FrameStream& stream);

}  // namespace quenda
