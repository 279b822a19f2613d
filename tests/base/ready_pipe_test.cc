// The ready handshake from both sides: the line, a program that ends first, one that stays
// silent, one that writes something else, and the program's adoption of its descriptor.
#include "base/ready_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/child_process.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

TEST(ReadyPipeTest, TheReadyLineFromAChildIsGo) {
  ReadyPipe ready;
  ASSERT_EQ(ReadyPipe::create(&ready), 0);
  SpawnOptions options;
  options.argv = {"sh", "-c",
                  "printf 'ready\\n' >/proc/self/fd/" + std::to_string(ready.writeFd())};
  options.environment = environmentWith();
  options.inherit_fd = ready.writeFd();
  ChildProcess child;
  ASSERT_EQ(spawnProcess(options, &child), 0);
  EXPECT_EQ(ready.await(10s), 0);
}

// The program `true` exits without writing anything. The test expects -EPIPE well inside the
// five-minute limit, so a hang until the limit would show up as a slow, failing test.
TEST(ReadyPipeTest, AChildThatEndsFirstIsNoticedAtOnce) {
  ReadyPipe ready;
  ASSERT_EQ(ReadyPipe::create(&ready), 0);
  SpawnOptions options;
  options.argv = {"true"};
  options.environment = environmentWith();
  options.inherit_fd = ready.writeFd();
  ChildProcess child;
  ASSERT_EQ(spawnProcess(options, &child), 0);
  EXPECT_EQ(ready.await(std::chrono::minutes(5)), -EPIPE);
}

TEST(ReadyPipeTest, SilenceRunsOutAndOtherTextIsRefused) {
  ReadyPipe silent;
  ASSERT_EQ(ReadyPipe::create(&silent), 0);
  // This duplicate write end stays open for the rest of the scope and nothing is ever written to
  // it. The test expects await to run out at 50ms with -ETIMEDOUT.
  UniqueFd held(::dup(silent.writeFd()));  // a writer that never writes
  EXPECT_EQ(silent.await(50ms), -ETIMEDOUT);

  ReadyPipe confused;
  ASSERT_EQ(ReadyPipe::create(&confused), 0);
  // All seven bytes form a whole line, but not the ready line. The test expects await to refuse it
  // at once with -EINVAL.
  ASSERT_EQ(::write(confused.writeFd(), "steady\n", 7), 7);
  EXPECT_EQ(confused.await(10s), -EINVAL);
}

TEST(ReadyPipeTest, TheProgramSideWritesTheLineOnceAndCloses) {
  ReadyPipe ready;
  ASSERT_EQ(ReadyPipe::create(&ready), 0);
  UniqueFd adopted;
  // The dup gives adoptReadyFd a descriptor of its own. The check after it expects the adopted
  // descriptor's flags to be exactly FD_CLOEXEC.
  ASSERT_EQ(adoptReadyFd(::dup(ready.writeFd()), &adopted), 0);
  EXPECT_EQ(::fcntl(adopted.get(), F_GETFD), FD_CLOEXEC);
  // After announceReady writes, `adopted` is left invalid, and the reading side sees the ready
  // line.
  announceReady(&adopted);
  EXPECT_FALSE(adopted.valid());
  EXPECT_EQ(ready.await(10s), 0);

  UniqueFd none;
  // A value of -1 means no descriptor: the call succeeds and leaves the result invalid, so the
  // announceReady below does nothing.
  EXPECT_EQ(adoptReadyFd(-1, &none), 0);
  EXPECT_FALSE(none.valid());
  announceReady(&none);  // nothing to do
  // Calling dup and then close gives a number that is known to be closed at this moment.
  // adoptReadyFd rejects it with -EBADF.
  const int closed = ::dup(0);
  ::close(closed);
  EXPECT_EQ(adoptReadyFd(closed, &none), -EBADF);
}

}  // namespace
}  // namespace quenda
