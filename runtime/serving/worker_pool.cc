// WorkerPool: one mutex over the queues, a ring of keys that have queued jobs, and workers
// that take the first job of the first key in the ring that is under its limit.
#include "runtime/serving/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "runtime/io/detached_thread.h"

namespace quenda {

struct WorkerPool::State {
  struct KeyQueue {
    std::map<uint64_t, std::function<void()>> jobs;  // by ticket, so in arrival order
    size_t running = 0;
    bool in_ring = false;
  };

  explicit State(Limits given) : limits(given) {}

  // Takes the next job that may start now. REQUIRES: mutex held.
  bool takeJob(const void** key, std::function<void()>* job) {
    for (size_t tries = ring.size(); tries > 0; --tries) {
      const void* candidate = ring.front();
      ring.pop_front();
      KeyQueue& queue = keys[candidate];
      if (queue.running >= limits.per_key_limit) {
        ring.push_back(candidate);
        continue;
      }
      auto first = queue.jobs.begin();
      ticket_key.erase(first->first);
      *job = std::move(first->second);
      queue.jobs.erase(first);
      ++queue.running;
      if (queue.jobs.empty())
        queue.in_ring = false;
      else
        ring.push_back(candidate);
      *key = candidate;
      return true;
    }
    return false;
  }

  void finishJob(const void* key) {
    KeyQueue& queue = keys[key];
    --queue.running;
    if (queue.running == 0 && queue.jobs.empty())
      keys.erase(key);
  }

  void workerBody() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const void* key = nullptr;
      std::function<void()> job;
      if (takeJob(&key, &job)) {
        ++running;
        lock.unlock();
        job();
        job = nullptr;  // its captures are released outside the lock
        lock.lock();
        --running;
        finishJob(key);
        continue;
      }
      ++idle;
      work_ready.wait(lock, [this] { return stopping || wake_tokens > 0; });
      --idle;
      if (wake_tokens > 0)
        --wake_tokens;
    }
    --workers;
    ended.notify_all();
  }

  // Makes sure some worker will look at the queue. REQUIRES: mutex held.
  void wakeOrStartWorker(const std::shared_ptr<State>& self) {
    if (idle > wake_tokens) {
      ++wake_tokens;
      work_ready.notify_one();
      return;
    }
    if (workers >= limits.max_workers)
      return;  // a worker that finishes its job takes this one
    ++workers;
    if (startDetachedThread([self] { self->workerBody(); }) != kOk)
      --workers;  // the running workers still drain the queue
  }

  const Limits limits;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable ended;
  bool stopping = false;
  size_t workers = 0;
  size_t idle = 0;
  size_t wake_tokens = 0;  // idle workers already told to look
  size_t running = 0;
  uint64_t next_ticket = 1;
  std::unordered_map<const void*, KeyQueue> keys;
  std::deque<const void*> ring;  // keys with queued jobs, each once
  std::unordered_map<uint64_t, const void*> ticket_key;
};

WorkerPool::WorkerPool(Limits limits) : state_(std::make_shared<State>(limits)) {}

WorkerPool::~WorkerPool() {
  stop(std::chrono::milliseconds(0));
}

uint64_t WorkerPool::submit(const void* key, std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping)
    return 0;
  const uint64_t ticket = state_->next_ticket++;
  State::KeyQueue& queue = state_->keys[key];
  queue.jobs.emplace(ticket, std::move(job));
  state_->ticket_key.emplace(ticket, key);
  if (!queue.in_ring) {
    queue.in_ring = true;
    state_->ring.push_back(key);
  }
  if (queue.running < state_->limits.per_key_limit)
    state_->wakeOrStartWorker(state_);
  return ticket;
}

bool WorkerPool::cancel(uint64_t ticket) {
  std::function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  const auto found = state_->ticket_key.find(ticket);
  if (found == state_->ticket_key.end())
    return false;
  const void* key = found->second;
  state_->ticket_key.erase(found);
  State::KeyQueue& queue = state_->keys[key];
  const auto job = queue.jobs.find(ticket);
  dropped = std::move(job->second);
  queue.jobs.erase(job);
  if (queue.jobs.empty()) {
    if (queue.in_ring) {
      queue.in_ring = false;
      std::erase(state_->ring, key);
    }
    if (queue.running == 0)
      state_->keys.erase(key);
  }
  return true;
}

bool WorkerPool::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mutex);
  if (!state_->stopping) {
    state_->stopping = true;
    for (auto& [key, queue] : state_->keys)
      queue.jobs.clear();
    state_->ring.clear();
    state_->ticket_key.clear();
    state_->work_ready.notify_all();
  }
  return state_->ended.wait_for(lock, grace, [this] { return state_->workers == 0; });
}

size_t WorkerPool::workerCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers;
}

size_t WorkerPool::runningCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

size_t WorkerPool::queuedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->ticket_key.size();
}

}  // namespace quenda
