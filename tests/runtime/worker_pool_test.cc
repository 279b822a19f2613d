// WorkerPool: the per-object bound on workers, turns across objects, cancelling queued jobs,
// and stopping while a job still runs.
#include "runtime/serving/worker_pool.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quenda
