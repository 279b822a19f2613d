// WorkerPool: the bounded set of threads that run transaction handlers. Jobs are queued per
// key (the target object) and taken in turn across keys, and at most perKeyLimit jobs of one
// key run at once, so a handler that never returns holds one worker and the other objects keep
// theirs. Threads start on demand up to max_workers; one idle for idle_lifetime ends, down
// to kept_workers. A queued job can be cancelled (its client went away) and is then never
// started. A running job that only waits (for its client's next request) may step aside: it
// then counts against no limit, so waiting costs a thread but never a handler's place; at
// most max_waiting jobs do so at once.
// Thread-safe. The state lives on the heap, shared with the workers, so a worker stuck in a
// handler outlives the pool safely.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/defaults.h"

namespace quenda {

class WorkerPool {
 public:
  struct Limits {
    size_t max_workers = defaults::kServingWorkers;
    // At most this many jobs of one key run at once; less than max_workers, so that one
    // object can never take every worker.
    size_t per_key_limit = defaults::kWorkersPerObject;
    // Jobs that may wait aside at once, each on a thread of its own besides max_workers.
    size_t max_waiting = defaults::kWaitingWorkers;
    // A worker idle this long ends while more than kept_workers (not counting those aside)
    // are left; the one idle longest ends first.
    std::chrono::milliseconds idle_lifetime = defaults::kIdleWorkerLifetime;
    size_t kept_workers = defaults::kWorkersKept;
  };

  explicit WorkerPool(Limits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job under key; the ticket identifies it to cancel(). 0 when the pool has stopped
  // (the job is then dropped).
  uint64_t submit(const void* key, std::function<void()> job);
  // Removes a job that has not started; true when it was still queued.
  bool cancel(uint64_t ticket);
  // Drops queued jobs and waits, at most grace, for the running ones. True when every worker
  // ended. After stop() nothing is started again.
  bool stop(std::chrono::milliseconds grace);

  // Called from inside a running job of this pool: the job stops counting against its key's
  // and the pool's limits until resume(), and a queued job may take its place. False (and
  // nothing changes) outside such a job, when max_waiting jobs wait already, or once stopping.
  bool stepAside();
  // Called from inside a job that stepped aside, before it runs a handler again: true when it
  // counts against the limits again; false when its key or the pool is at its limit, when
  // jobs of its key are queued (they came first), or once stopping; it then stays aside, and
  // should hand its work back to be queued.
  bool resume();
  // Called from inside a job that stepped aside and will not resume, before it hands its
  // work on: it counts as one of the max_workers threads again, so that whoever it hands the
  // work to waits for this thread rather than starting another.
  void endAside();

  size_t workerCount() const;
  size_t waitingCount() const;
  size_t runningCount() const;
  size_t queuedCount() const;
  size_t idleCount() const;  // workers waiting for a job

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quenda
