// WorkerPool: the per-object bound on workers, turns across objects, cancelling queued jobs,
// stopping while a job still runs, jobs that step aside to wait, and idle workers ending.
#include "runtime/serving/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quenda {
namespace {

using namespace std::chrono_literals;

// Jobs that block until the test releases them.
class Blocker {
 public:
  std::function<void()> job(std::atomic<int>* started) {
    return [this, started] {
      started->fetch_add(1);
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 30s, [this] { return open_; });
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(WorkerPool, OneKeyTakesAtMostItsLimitAndOtherKeysStillRun) {
  WorkerPool pool({.max_workers = 4, .per_key_limit = 2});
  Blocker blocker;
  std::atomic<int> hanging{0};
  const int key_a = 0;
  const int key_b = 0;
  for (int i = 0; i < 5; ++i)
    ASSERT_NE(pool.submit(&key_a, blocker.job(&hanging)), 0u);
  ASSERT_TRUE(waitFor([&] { return hanging.load() == 2; }));
  std::atomic<int> other{0};
  ASSERT_NE(pool.submit(&key_b, [&] { other.fetch_add(1); }), 0u);
  EXPECT_TRUE(waitFor([&] { return other.load() == 1; }));
  EXPECT_EQ(hanging.load(), 2);
  EXPECT_EQ(pool.queuedCount(), 3u);
  blocker.release();
  EXPECT_TRUE(waitFor([&] { return hanging.load() == 5 && pool.runningCount() == 0; }));
  EXPECT_LE(pool.workerCount(), 4u);
}

// The worker that went idle last takes the next job, whichever started first, and a worker
// that has taken a job is no longer idle.
TEST(WorkerPool, TheWorkerThatWentIdleLastTakesTheNextJob) {
  WorkerPool pool({.max_workers = 4, .per_key_limit = 4});
  const int key = 0;
  Blocker first_gate;
  Blocker second_gate;
  std::atomic<int> started{0};
  std::thread::id first;
  std::thread::id second;
  auto recording = [](Blocker* gate, std::atomic<int>* count, std::thread::id* ran_on) {
    return [job = gate->job(count), ran_on] {
      *ran_on = std::this_thread::get_id();
      job();
    };
  };
  ASSERT_NE(pool.submit(&key, recording(&first_gate, &started, &first)), 0u);
  ASSERT_NE(pool.submit(&key, recording(&second_gate, &started, &second)), 0u);
  ASSERT_TRUE(waitFor([&] { return started.load() == 2; }));
  ASSERT_NE(first, second);
  second_gate.release();
  ASSERT_TRUE(waitFor([&] { return pool.idleCount() == 1; }));
  first_gate.release();
  ASSERT_TRUE(waitFor([&] { return pool.idleCount() == 2; }));

  for (int job = 0; job < 3; ++job) {
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    ASSERT_NE(pool.submit(&key,
                          [&] {
                            ran_on = std::this_thread::get_id();
                            ran = true;
                          }),
              0u);
    ASSERT_TRUE(waitFor([&] { return ran.load() && pool.idleCount() == 2; }));
    EXPECT_EQ(ran_on, first) << "job " << job;
  }
  EXPECT_EQ(pool.workerCount(), 2u);
}

// Workers idle past their lifetime end, the one idle longest first, down to those kept
// besides any job waiting aside; jobs that arrive while they end still run, and the workers
// left are those that went idle last.
TEST(WorkerPool, IdleWorkersEndIdleLongestFirstDownToThoseKept) {
  struct Case {
    size_t kept;
    bool first_aside;  // the first job waits aside throughout
  };
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "kept " << c.kept << " aside " << c.first_aside);
    WorkerPool pool(
        {.max_workers = 4, .per_key_limit = 4, .idle_lifetime = 500ms, .kept_workers = c.kept});
    const int key = 0;
    Blocker gates[4];
    std::thread::id ran_on[4];
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i) {
      const bool aside = c.first_aside && i == 0;
      ASSERT_NE(pool.submit(&key,
                            [&, i, aside, job = gates[i].job(&started)] {
                              ran_on[i] = std::this_thread::get_id();
                              if (aside)
                                pool.stepAside();
                              job();
                            }),
                0u);
      // Aside before the others come, so that no thread starts for a place it gave up.
      if (aside) {
        ASSERT_TRUE(waitFor([&] { return pool.waitingCount() == 1; }));
      }
    }
    ASSERT_TRUE(waitFor([&] { return started.load() == 4; }));
    // Idle in a known order: the last released went idle last. On a loaded machine the first
    // may have idled past its lifetime and ended before the last is idle: it counts as idle.
    const size_t first_released = c.first_aside ? 1 : 0;
    for (size_t i = first_released; i < 4; ++i) {
      gates[i].release();
      ASSERT_TRUE(waitFor(
          [&] { return pool.idleCount() + (4 - pool.workerCount()) == i - first_released + 1; }));
    }

    const size_t left = c.kept + (c.first_aside ? 1 : 0);
    std::atomic<int> ran{0};
    int submitted = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.workerCount() > left && std::chrono::steady_clock::now() < deadline) {
      ASSERT_NE(pool.submit(&key, [&] { ran.fetch_add(1); }), 0u);
      ++submitted;
      // One job at a time, each after the last is done: a job that found its worker still busy
      // would go to another and change the order the test expects on a loaded machine.
      ASSERT_TRUE(waitFor([&] { return ran.load() == submitted; }));
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(waitFor([&] { return ran.load() == submitted; }));
    EXPECT_EQ(pool.workerCount(), left);

    // The ones left are the last to go idle: as many blocking jobs as kept run on them.
    Blocker last_gate;
    std::atomic<int> last_started{0};
    std::thread::id last_ran_on[2];
    for (size_t i = 0; i < c.kept; ++i) {
      ASSERT_NE(pool.submit(&key,
                            [&, i, job = last_gate.job(&last_started)] {
                              last_ran_on[i] = std::this_thread::get_id();
                              job();
                            }),
                0u);
    }
    ASSERT_TRUE(waitFor([&] { return last_started.load() == static_cast<int>(c.kept); }));
    for (size_t i = 0; i < c.kept; ++i) {
      const auto* end = std::end(ran_on);
      EXPECT_NE(std::find(end - c.kept, end, last_ran_on[i]), end) << "job " << i;
    }
    EXPECT_EQ(pool.workerCount(), left);
    last_gate.release();
    gates[0].release();
    EXPECT_TRUE(pool.stop(10s));
  }
}

TEST(WorkerPool, ACancelledJobNeverStarts) {
  WorkerPool pool({.max_workers = 1, .per_key_limit = 1});
  Blocker blocker;
  std::atomic<int> started{0};
  const int key = 0;
  ASSERT_NE(pool.submit(&key, blocker.job(&started)), 0u);
  const uint64_t queued = pool.submit(&key, blocker.job(&started));
  ASSERT_TRUE(waitFor([&] { return started.load() == 1; }));
  EXPECT_TRUE(pool.cancel(queued));
  EXPECT_FALSE(pool.cancel(queued));
  blocker.release();
  ASSERT_TRUE(waitFor([&] { return pool.runningCount() == 0; }));
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(pool.queuedCount(), 0u);
}

TEST(WorkerPool, StopGivesUpOnAHangingJobAfterGraceAndRefusesNewOnes) {
  WorkerPool pool({.max_workers = 2, .per_key_limit = 1});
  Blocker blocker;
  std::atomic<int> started{0};
  const int key = 0;
  ASSERT_NE(pool.submit(&key, blocker.job(&started)), 0u);
  ASSERT_TRUE(waitFor([&] { return started.load() == 1; }));
  EXPECT_FALSE(pool.stop(20ms));
  EXPECT_EQ(pool.submit(&key, [] {}), 0u);
  blocker.release();
  EXPECT_TRUE(pool.stop(10s));
}

// A job that waits aside gives its key's only place to a queued job, and gets it back only
// once that job is done and nothing of its key is queued.
TEST(WorkerPool, AJobAsideLetsAQueuedOneRunAndResumesOnlyIntoAFreePlace) {
  WorkerPool pool({.max_workers = 1, .per_key_limit = 1, .max_waiting = 1});
  const int key = 0;
  Blocker blocker;
  std::atomic<int> second_started{0};
  std::atomic<bool> stepped{false};
  std::atomic<int> resumed{-1};
  std::mutex mutex;
  std::condition_variable changed;
  bool may_resume = false;
  ASSERT_NE(pool.submit(&key,
                        [&] {
                          stepped = pool.stepAside();
                          std::unique_lock lock(mutex);
                          changed.wait_for(lock, 30s, [&] { return may_resume; });
                          resumed = pool.resume();
                        }),
            0u);
  ASSERT_TRUE(waitFor([&] { return stepped.load(); }));
  ASSERT_NE(pool.submit(&key, blocker.job(&second_started)), 0u);
  ASSERT_TRUE(waitFor([&] { return second_started.load() == 1; }));
  EXPECT_EQ(pool.waitingCount(), 1u);
  EXPECT_EQ(pool.runningCount(), 1u);
  {
    std::lock_guard lock(mutex);
    may_resume = true;
  }
  changed.notify_all();
  ASSERT_TRUE(waitFor([&] { return resumed.load() != -1; }));
  EXPECT_EQ(resumed.load(), 0);  // the second job holds the key's one place
  blocker.release();
  ASSERT_TRUE(waitFor([&] { return pool.runningCount() == 0 && pool.waitingCount() == 0; }));

  std::atomic<int> again{-1};
  ASSERT_NE(pool.submit(&key, [&] { again = pool.stepAside() && pool.resume(); }), 0u);
  ASSERT_TRUE(waitFor([&] { return again.load() != -1; }));
  EXPECT_EQ(again.load(), 1);
  EXPECT_TRUE(waitFor([&] { return pool.runningCount() == 0 && pool.waitingCount() == 0; }));
}

TEST(WorkerPool, StepAsideIsRefusedOutsideAJobAndBeyondTheWaitingBound) {
  WorkerPool pool({.max_workers = 2, .per_key_limit = 2, .max_waiting = 1});
  EXPECT_FALSE(pool.stepAside());
  const int key = 0;
  Blocker blocker;
  std::atomic<int> answers{0};
  std::atomic<int> refused{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(pool.submit(&key,
                          [&] {
                            if (!pool.stepAside())
                              refused.fetch_add(1);
                            answers.fetch_add(1);
                            std::atomic<int> unused{0};
                            blocker.job (&unused)();
                          }),
              0u);
  }
  ASSERT_TRUE(waitFor([&] { return answers.load() == 2; }));
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(pool.waitingCount(), 1u);
  blocker.release();
  EXPECT_TRUE(waitFor([&] { return pool.waitingCount() == 0 && pool.runningCount() == 0; }));
}

}  // namespace
}  // namespace quenda
