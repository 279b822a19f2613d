// WorkerPool: one mutex over the queues, a ring of keys that have queued jobs, and workers
// that take the first job of the first key in the ring that is under its limit, the worker
// that went idle last woken first and the one idle longest ending first. The places under
// both limits are atomic counts, so that a job stepping aside or resuming, once per request
// of a client that calls in a loop, takes no lock unless jobs are queued.
#include "runtime/serving/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/detached_thread.h"

namespace quenda {
namespace {

// Takes one place of count when fewer than limit are taken.
bool takePlace(std::atomic<size_t>& count, size_t limit) {
  size_t current = count.load();
  while (current < limit) {
    if (count.compare_exchange_weak(current, current + 1))
      return true;
  }
  return false;
}

}  // namespace

struct WorkerPool::State {
  struct KeyQueue {
    std::map<uint64_t, std::function<void()>> jobs;  // by ticket, so in arrival order
    std::atomic<size_t> running{0};                  // places taken under per_key_limit
    std::atomic<size_t> queued{0};                   // jobs.size(), read without the lock
    size_t alive = 0;  // jobs taken and not ended, aside or not: the entry stays meanwhile
    bool in_ring = false;
  };

  // The job this thread runs, so that it can step aside and resume without the lock.
  struct CurrentJob {
    State* state = nullptr;
    KeyQueue* queue = nullptr;
    bool aside = false;
    bool placeless = false;  // ended its wait aside for good: holds no place
  };
  static thread_local CurrentJob t_current;

  // A worker waiting for a job, on its own stack; taken off the idle list by whoever wakes it.
  struct IdleWorker {
    std::condition_variable told;
    bool woken = false;    // taken off for a job
    bool retired = false;  // taken off to end
  };

  explicit State(Limits given) : limits(given) {}

  // Takes the next job that may start now, with its places. REQUIRES: mutex held.
  bool takeJob(const void** key, KeyQueue** taken, std::function<void()>* job) {
    if (!takePlace(running, limits.max_workers))
      return false;  // jobs that resumed fill the places
    for (size_t tries = ring.size(); tries > 0; --tries) {
      const void* candidate = ring.front();
      ring.pop_front();
      KeyQueue& queue = keys[candidate];
      if (!takePlace(queue.running, limits.per_key_limit)) {
        ring.push_back(candidate);
        continue;
      }
      auto first = queue.jobs.begin();
      ticket_key.erase(first->first);
      *job = std::move(first->second);
      queue.jobs.erase(first);
      --queue.queued;
      --queued_total;
      ++queue.alive;
      if (queue.jobs.empty())
        queue.in_ring = false;
      else
        ring.push_back(candidate);
      *key = candidate;
      *taken = &queue;
      return true;
    }
    --running;
    return false;
  }

  // REQUIRES: mutex held.
  bool anyJobMayStart() {
    if (running.load() >= limits.max_workers)
      return false;
    for (const void* key : ring) {
      if (keys[key].running.load() < limits.per_key_limit)
        return true;
    }
    return false;
  }

  // REQUIRES: mutex held.
  void forgetIfDone(const void* key, KeyQueue& queue) {
    if (queue.alive == 0 && queue.jobs.empty())
      keys.erase(key);
  }

  void workerBody() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const void* key = nullptr;
      KeyQueue* queue = nullptr;
      std::function<void()> job;
      if (takeJob(&key, &queue, &job)) {
        lock.unlock();
        t_current = {this, queue, false, false};
        job();
        job = nullptr;  // its captures are released outside the lock
        if (t_current.aside) {
          --waiting;
        } else if (!t_current.placeless) {
          --queue->running;
          --running;
        }
        t_current = {};
        lock.lock();
        --queue->alive;
        forgetIfDone(key, *queue);
        continue;
      }
      if (!idleUntilWoken(lock))
        break;
    }
    --workers;
    ended.notify_all();
  }

  // Waits for a job: true when woken for one, false when this worker is to end (stopping, or
  // the idle one ended for having idled its lifetime). Whoever takes a worker off the idle
  // list decides, under the mutex, so a job is never handed to one that ends.
  // REQUIRES: mutex held.
  bool idleUntilWoken(std::unique_lock<std::mutex>& lock) {
    IdleWorker me;
    idle.push_back(&me);
    auto deadline = std::chrono::steady_clock::now() + limits.idle_lifetime;
    while (
        !me.told.wait_until(lock, deadline, [&] { return stopping || me.woken || me.retired; })) {
      // Idle for its lifetime: the worker idle longest ends, this one or an older one not yet
      // scheduled, while more are left than kept; those aside do not count, being busy.
      if (workers - retiring - waiting.load() > limits.kept_workers) {
        IdleWorker* longest = idle.front();
        idle.erase(idle.begin());
        longest->retired = true;
        ++retiring;
        longest->told.notify_one();
      } else {
        deadline = std::chrono::steady_clock::now() + limits.idle_lifetime;
      }
    }
    if (me.woken)
      return true;
    if (me.retired)
      --retiring;
    else
      std::erase(idle, &me);  // stopping: nobody took it off
    return false;
  }

  // Makes sure some worker will look at the queue. REQUIRES: mutex held.
  void wakeOrStartWorker(const std::shared_ptr<State>& self) {
    if (!idle.empty()) {
      IdleWorker* last = idle.back();
      idle.pop_back();
      last->woken = true;
      last->told.notify_one();
      return;
    }
    if (workers - retiring - waiting.load() >= limits.max_workers)
      return;  // a worker that finishes its job takes this one
    ++workers;
    if (!startDetachedThread([self] { self->workerBody(); }))
      --workers;  // the running workers still drain the queue
  }

  const Limits limits;
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::atomic<bool> stopping{false};
  size_t workers = 0;
  size_t retiring = 0;  // workers taken off the idle list to end, not ended yet
  // Idle workers, the one that went idle last at the back: it is woken first, so that the
  // same few threads take the jobs, with their caches and what each learned of its clients'
  // pace still warm, however many threads a burst of clients once started.
  std::vector<IdleWorker*> idle;
  std::atomic<size_t> running{0};  // places taken under max_workers
  std::atomic<size_t> waiting{0};  // jobs stepped aside, each holding its thread
  std::atomic<size_t> queued_total{0};
  uint64_t next_ticket = 1;
  std::unordered_map<const void*, KeyQueue> keys;  // nodes stay put: jobs point at theirs
  std::deque<const void*> ring;                    // keys with queued jobs, each once
  std::unordered_map<uint64_t, const void*> ticket_key;
};

thread_local WorkerPool::State::CurrentJob WorkerPool::State::t_current;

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
  // Counted before the key's places are looked at, so that a job stepping aside at the same
  // time either is seen here or sees this job (stepAside counts the other way round).
  ++queue.queued;
  ++state_->queued_total;
  state_->ticket_key.emplace(ticket, key);
  if (!queue.in_ring) {
    queue.in_ring = true;
    state_->ring.push_back(key);
  }
  if (queue.running.load() < state_->limits.per_key_limit)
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
  --queue.queued;
  --state_->queued_total;
  if (queue.jobs.empty()) {
    if (queue.in_ring) {
      queue.in_ring = false;
      std::erase(state_->ring, key);
    }
    state_->forgetIfDone(key, queue);
  }
  return true;
}

bool WorkerPool::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mutex);
  if (!state_->stopping) {
    state_->stopping = true;
    for (auto& [key, queue] : state_->keys) {
      queue.jobs.clear();
      queue.queued = 0;
    }
    state_->queued_total = 0;
    state_->ring.clear();
    state_->ticket_key.clear();
    for (State::IdleWorker* worker : state_->idle)
      worker->told.notify_one();
  }
  return state_->ended.wait_for(lock, grace, [this] { return state_->workers == 0; });
}

bool WorkerPool::stepAside() {
  State::CurrentJob& current = State::t_current;
  if (current.state != state_.get() || current.aside || state_->stopping)
    return false;
  if (state_->waiting.fetch_add(1) >= state_->limits.max_waiting) {
    --state_->waiting;
    return false;
  }
  current.aside = true;
  --current.queue->running;
  --state_->running;
  // The places it gave up may be what a queued job waits for; a thread is woken or started
  // only for one that can now start, not for jobs of a key still at its limit.
  if (state_->queued_total.load() > 0) {
    std::lock_guard lock(state_->mutex);
    if (state_->anyJobMayStart())
      state_->wakeOrStartWorker(state_);
  }
  return true;
}

bool WorkerPool::resume() {
  State::CurrentJob& current = State::t_current;
  if (current.state != state_.get() || !current.aside || state_->stopping ||
      current.queue->queued.load() > 0)
    return false;
  if (!takePlace(state_->running, state_->limits.max_workers))
    return false;
  if (!takePlace(current.queue->running, state_->limits.per_key_limit)) {
    --state_->running;
    return false;
  }
  current.aside = false;
  --state_->waiting;
  return true;
}

void WorkerPool::endAside() {
  State::CurrentJob& current = State::t_current;
  if (current.state != state_.get() || !current.aside)
    return;
  current.aside = false;
  current.placeless = true;
  --state_->waiting;
}

size_t WorkerPool::workerCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers;
}

size_t WorkerPool::idleCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

size_t WorkerPool::runningCount() const {
  return state_->running.load();
}

size_t WorkerPool::waitingCount() const {
  return state_->waiting.load();
}

size_t WorkerPool::queuedCount() const {
  return state_->queued_total.load();
}

}  // namespace quenda
