// EventLoop: the rules its users rely on. Removal inside a callback (of itself or of a
// descriptor still queued in the same turn), one dispatch per ready descriptor per turn,
// and stop() ending run() after the turn.
#include "runtime/serving/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace quenda {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  // Makes the read end readable.
  void poke() const { ASSERT_EQ(::write(write_end.get(), "x", 1), 1); }
};

Pipe makePipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(loop_.init(), kOk); }
  EventLoop loop_;
};

TEST_F(EventLoopTest, ACallbackMayRemoveAnotherReadyDescriptorOfTheSameTurn) {
  Pipe first = makePipe();
  Pipe second = makePipe();
  first.poke();
  second.poke();
  int dispatched = 0;
  // Whichever runs first removes the other, whose event is already queued for this turn.
  ASSERT_EQ(loop_.add(first.read_end.get(), EPOLLIN,
                      [&](uint32_t) {
                        ++dispatched;
                        loop_.remove(second.read_end.get());
                        loop_.stop();
                      }),
            kOk);
  ASSERT_EQ(loop_.add(second.read_end.get(), EPOLLIN,
                      [&](uint32_t) {
                        ++dispatched;
                        loop_.remove(first.read_end.get());
                        loop_.stop();
                      }),
            kOk);
  ASSERT_EQ(loop_.run(), kOk);
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(loop_.watchCount(), 1u);
}

TEST_F(EventLoopTest, AStaleEventNeverReachesANewWatchOnTheSameDescriptorNumber) {
  Pipe remover = makePipe();
  Pipe victim = makePipe();
  // epoll reports descriptors in the order they became ready: the remover runs first.
  remover.poke();
  victim.poke();
  const int victim_number = victim.read_end.get();
  bool victim_ran = false;
  bool stale_dispatch = false;
  Pipe replacement;
  UniqueFd duplicate;
  ASSERT_EQ(loop_.add(remover.read_end.get(), EPOLLIN,
                      [&](uint32_t) {
                        loop_.remove(victim_number);
                        victim.read_end.reset();
                        replacement = makePipe();  // quiet: never ready this turn
                        // Make sure the new watch really has the old number.
                        if (replacement.read_end.get() != victim_number) {
                          ASSERT_EQ(::dup3(replacement.read_end.get(), victim_number, O_CLOEXEC),
                                    victim_number);
                          duplicate.reset(victim_number);
                        }
                        ASSERT_EQ(loop_.add(victim_number, EPOLLIN,
                                            [&](uint32_t) { stale_dispatch = true; }),
                                  kOk);
                        loop_.stop();
                      }),
            kOk);
  ASSERT_EQ(loop_.add(victim_number, EPOLLIN, [&](uint32_t) { victim_ran = true; }), kOk);
  ASSERT_EQ(loop_.run(), kOk);
  ASSERT_FALSE(victim_ran) << "the remover was meant to run first";
  EXPECT_FALSE(stale_dispatch);
}

TEST_F(EventLoopTest, ACallbackMayRemoveItselfAndItsCapturesStayValid) {
  Pipe pipe = makePipe();
  pipe.poke();
  std::vector<int> seen;
  const std::vector<int> captured = {1, 2, 3};
  ASSERT_EQ(loop_.add(pipe.read_end.get(), EPOLLIN,
                      [&, captured](uint32_t) {
                        loop_.remove(pipe.read_end.get());
                        seen = captured;  // the capture outlives the removal of its watch
                        loop_.stop();
                      }),
            kOk);
  ASSERT_EQ(loop_.run(), kOk);
  EXPECT_EQ(seen, captured);
  EXPECT_EQ(loop_.watchCount(), 0u);
}

TEST_F(EventLoopTest, EachReadyDescriptorIsDispatchedOncePerTurn) {
  Pipe a = makePipe();
  Pipe b = makePipe();
  a.poke();
  b.poke();
  int turns_a = 0;
  int turns_b = 0;
  // Neither callback drains its pipe, so both stay ready: each turn must serve both once.
  ASSERT_EQ(loop_.add(a.read_end.get(), EPOLLIN,
                      [&](uint32_t) {
                        if (++turns_a == 3)
                          loop_.stop();
                      }),
            kOk);
  ASSERT_EQ(loop_.add(b.read_end.get(), EPOLLIN, [&](uint32_t) { ++turns_b; }), kOk);
  ASSERT_EQ(loop_.run(), kOk);
  EXPECT_EQ(turns_a, 3);
  EXPECT_EQ(turns_b, 3);
}

// The before-wait hook runs every turn, and a zero timeout from it keeps the loop turning
// without any descriptor being ready: that is how queued work gets its turns.
TEST_F(EventLoopTest, TheBeforeWaitHookRunsEachTurnAndBoundsTheWait) {
  int turns = 0;
  loop_.setBeforeWait([&] {
    if (++turns == 5)
      loop_.stop();
    return 0;
  });
  ASSERT_EQ(loop_.run(), kOk);
  EXPECT_EQ(turns, 5);
}

TEST_F(EventLoopTest, WatchingADescriptorTwiceIsRefused) {
  Pipe pipe = makePipe();
  ASSERT_EQ(loop_.add(pipe.read_end.get(), EPOLLIN, [](uint32_t) {}), kOk);
  EXPECT_EQ(loop_.add(pipe.read_end.get(), EPOLLIN, [](uint32_t) {}), kInvalidOperation);
  EXPECT_EQ(loop_.modify(pipe.write_end.get(), EPOLLOUT), kNameNotFound);
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// A loop that keeps the CPU for a while after each turn still sees every event that comes
// while it looks (from another thread here) and still honours the wait its before-wait hook
// asks for once nothing comes.
TEST(EventLoopSpinTest, EventsDuringTheSpinAndDeadlinesAfterItAreBothHandled) {
  EventLoop loop(WaitPlan{.spins = true, .looks_first = true, .cpus = 2});
  ASSERT_EQ(loop.init(), kOk);
  Pipe pipe = makePipe();
  int bytes_seen = 0;
  ASSERT_EQ(loop.add(pipe.read_end.get(), EPOLLIN,
                     [&](uint32_t) {
                       char bytes[16];
                       ssize_t got;
                       while ((got = ::read(pipe.read_end.get(), bytes, sizeof(bytes))) > 0)
                         bytes_seen += static_cast<int>(got);
                     }),
            kOk);
  int waits = 0;
  loop.setBeforeWait([&] {
    // Once every poke was read, a 1 ms deadline: the loop must come back for it, twice.
    if (bytes_seen >= 3 && ++waits > 2)
      loop.stop();
    return bytes_seen >= 3 ? 1 : -1;
  });
  std::thread poker([&] {
    for (int i = 0; i < 3; ++i) {
      pipe.poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(loop.run(), kOk);
  poker.join();
  EXPECT_EQ(bytes_seen, 3);
  EXPECT_GT(waits, 2);
}

}  // namespace
}  // namespace quenda
