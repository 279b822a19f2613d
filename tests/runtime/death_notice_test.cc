// Death notices between real processes: a notice comes within 100 ms of the service's
// process being killed; a cancelled notice never runs; a process already gone and an object
// of this process are refused at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "quenda/death_notice.h"
#include "quenda/local_object.h"
#include "tests/runtime/runtime_fixture.h"

namespace quenda::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// When the notice came, told across threads.
class NoticeClock {
 public:
  // Records the time and count under the lock and wakes every waiter.
  void ring() {
    std::lock_guard lock(mutex_);
    at_ = Clock::now();
    ++rings_;
    rang_.notify_all();
  }
  // The predicate counts a ring that came before the wait began; gives false if nothing rang
  // within patience.
  bool waitFor(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return rang_.wait_for(lock, patience, [&] { return rings_ > 0; });
  }
  Clock::time_point at() {
    std::lock_guard lock(mutex_);
    return at_;
  }
  int rings() {
    std::lock_guard lock(mutex_);
    return rings_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable rang_;
  Clock::time_point at_{};
  // Counted, so a notice delivered twice shows up as 2.
  int rings_ = 0;
};

using DeathNoticeTest = RuntimeProcessesTest;

TEST_F(DeathNoticeTest, ArrivesWithin100MsOfAKill) {
  NoticeClock clock;
  DeathNotice notice;
  ASSERT_EQ(requestDeathNotice(
                echo_, [&] { clock.ring(); }, &notice),
            kOk);
  EXPECT_TRUE(notice.pending());
  // Taken before the kill, so the measured delay includes stopping the service.
  const Clock::time_point killed = Clock::now();
  service_.stop(SIGKILL);
  ASSERT_TRUE(clock.waitFor(std::chrono::seconds(5))) << "no notice at all";
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(clock.at() - killed);
  EXPECT_LT(delay, std::chrono::milliseconds(100));
  // The notice runs exactly once, and afterwards it is no longer pending.
  EXPECT_EQ(clock.rings(), 1);
  EXPECT_FALSE(notice.pending());
}

TEST_F(DeathNoticeTest, CancelledNoticeNeverRuns) {
  NoticeClock cancelled;
  NoticeClock kept;
  DeathNotice first;
  DeathNotice second;
  ASSERT_EQ(requestDeathNotice(
                echo_, [&] { cancelled.ring(); }, &first),
            kOk);
  ASSERT_EQ(requestDeathNotice(
                echo_, [&] { kept.ring(); }, &second),
            kOk);
  // Cancelled before the kill; the second notice's arrival shows that deaths were delivered, so a
  // silent first one means the cancel held.
  first.cancel();
  EXPECT_FALSE(first.pending());
  service_.stop(SIGKILL);
  ASSERT_TRUE(kept.waitFor(std::chrono::seconds(5)));
  EXPECT_EQ(cancelled.rings(), 0);
}

TEST_F(DeathNoticeTest, RefusedForAGoneProcessAndForALocalObject) {
  // The proxy is kept past the kill, so the request below names a process that is already dead.
  const sp<IBinder> gone = echo_;
  service_.stop(SIGKILL);
  DeathNotice notice;
  EXPECT_EQ(requestDeathNotice(
                gone, [] {}, &notice),
            kDeadObject);
  EXPECT_FALSE(notice.pending());
  // An object of this process, with no handlers, has no other process whose death could be
  // noticed.
  const sp<IBinder> local = sp<ServiceObject>::make(
      String16("local"), std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{});
  EXPECT_EQ(requestDeathNotice(
                local, [] {}, &notice),
            kInvalidOperation);
  EXPECT_EQ(requestDeathNotice(
                nullptr, [] {}, &notice),
            kBadValue);
}

}  // namespace
}  // namespace quenda::test_support
