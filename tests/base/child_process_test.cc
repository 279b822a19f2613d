// The one process starter: what the child gets (streams, environment, inherited descriptor),
// how failures to start are reported, how stopping escalates, and wait statuses as a shell
// shows them.
#include "base/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end collects what the child writes to the write end.
struct Capture {
  Capture() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
  // Everything written once every writer has closed its end.
  std::string drain() {
    write_end.reset();
    std::string all;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(read_end.get(), buffer, sizeof(buffer))) > 0)
      all.append(buffer, static_cast<size_t>(got));
    return all;
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

int runToEnd(const SpawnOptions& options) {
  ChildProcess child;
  if (spawnProcess(options, &child) != 0)
    return -1;
  int wait_status = 0;
  EXPECT_EQ(child.wait(&wait_status), 0);
  return shellStatusOf(wait_status);
}

TEST(ShellStatusTest, ExitCodesPassAndSignalsAddOneHundredTwentyEight) {
  EXPECT_EQ(shellStatusOf(W_EXITCODE(0, 0)), 0);
  EXPECT_EQ(shellStatusOf(W_EXITCODE(3, 0)), 3);
  EXPECT_EQ(shellStatusOf(W_EXITCODE(0, SIGKILL)), 128 + SIGKILL);
}

TEST(SpawnProcessTest, AProgramThatCannotRunIsAnErrorNotAChild) {
  ChildProcess child;
  SpawnOptions options;
  options.argv = {"/nonexistent/program"};
  EXPECT_EQ(spawnProcess(options, &child), -ENOENT);
  EXPECT_FALSE(child.running());
  options.argv = {};
  EXPECT_EQ(spawnProcess(options, &child), -EINVAL);
}

TEST(SpawnProcessTest, StreamsAndEnvironmentReachTheChild) {
  ASSERT_EQ(::setenv("QUENDA_SPAWN_TEST", "outer", 1), 0);
  Capture out;
  Capture err;
  SpawnOptions options;
  options.argv = {"sh", "-c", "echo \"$QUENDA_SPAWN_TEST\"; echo oops >&2; exit 4"};
  options.environment = environmentWith({"QUENDA_SPAWN_TEST=inner"});
  options.stdout_fd = out.write_end.get();
  options.stderr_fd = err.write_end.get();
  EXPECT_EQ(runToEnd(options), 4);
  EXPECT_EQ(out.drain(), "inner\n");
  EXPECT_EQ(err.drain(), "oops\n");
  ::unsetenv("QUENDA_SPAWN_TEST");
}

TEST(SpawnProcessTest, OnlyTheNamedDescriptorIsInherited) {
  Capture kept;
  Capture other;
  Capture out;
  SpawnOptions options;
  // The child reports which of the two descriptors it has open.
  const std::string check = "for fd in " + std::to_string(kept.write_end.get()) + " " +
                            std::to_string(other.write_end.get()) +
                            "; do [ -e /proc/self/fd/$fd ] && echo $fd; done; true";
  options.argv = {"sh", "-c", check};
  options.environment = environmentWith();
  options.inherit_fd = kept.write_end.get();
  options.stdout_fd = out.write_end.get();
  EXPECT_EQ(runToEnd(options), 0);
  EXPECT_EQ(out.drain(), std::to_string(kept.write_end.get()) + "\n");
}

TEST(ChildProcessTest, StopKillsAChildThatIgnoresTheSignal) {
  Capture out;
  SpawnOptions options;
  options.argv = {"sh", "-c", "trap '' TERM; echo set; while :; do sleep 1; done"};
  options.environment = environmentWith();
  options.stdout_fd = out.write_end.get();
  ChildProcess child;
  ASSERT_EQ(spawnProcess(options, &child), 0);
  out.write_end.reset();
  char line[4] = {};
  ASSERT_EQ(::read(out.read_end.get(), line, sizeof(line)), 4);  // the trap is in place
  int wait_status = 0;
  ASSERT_EQ(child.stop(SIGTERM, 100ms, &wait_status), 0);
  EXPECT_EQ(shellStatusOf(wait_status), 128 + SIGKILL);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.stop(SIGTERM, 100ms, &wait_status), -ENOSYS);
}

TEST(ChildProcessTest, LettingGoOfARunningChildEndsAndReapsIt) {
  pid_t pid;
  {
    SpawnOptions options;
    options.argv = {"sleep", "30"};
    options.environment = environmentWith();
    ChildProcess child;
    ASSERT_EQ(spawnProcess(options, &child), 0);
    pid = child.pid();
  }
  // Reaped: no such child any more.
  int wait_status;
  EXPECT_EQ(::waitpid(pid, &wait_status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace quenda
