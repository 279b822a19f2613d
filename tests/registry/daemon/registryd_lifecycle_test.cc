// Starting and stopping the daemon: refusing a live registry or a path that is not a socket,
// replacing a stale socket, and a clean stop on SIGTERM and SIGINT that removes the socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::test_support {
namespace {

bool exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// Leaves a socket file at path that nobody listens on, as a daemon that died would.
void leaveStaleSocket(const std::string& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
}

class LifecycleTest : public RegistryDaemonTest {};

TEST_F(LifecycleTest, RefusesToStartOverALiveRegistry) {
  startDaemon();
  RawClient client = connect();
  ASSERT_EQ(addName(client, "kept"), kOk);

  EXPECT_EQ(runDaemonToExit({"--socket", socketPath()}), 1);
  EXPECT_EQ(findName(client, "kept"), ownAddress(1)) << "the first registry is untouched";
  EXPECT_TRUE(serving());
}

TEST_F(LifecycleTest, ReplacesAStaleSocket) {
  leaveStaleSocket(socketPath());
  ASSERT_TRUE(exists(socketPath()));
  startDaemon();
  EXPECT_TRUE(serving());
}

TEST_F(LifecycleTest, RefusesAPathThatIsNotASocket) {
  { std::ofstream(socketPath()) << "precious"; }
  EXPECT_EQ(runDaemonToExit({"--socket", socketPath()}), 1);
  std::ifstream kept(socketPath());
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "precious");
}

TEST_F(LifecycleTest, RejectsABadCommandLine) {
  EXPECT_EQ(runDaemonToExit({"--socket", socketPath(), "--max-connections", "zero"}), 2);
  EXPECT_EQ(runDaemonToExit({"--no-such-option"}), 2);
  EXPECT_FALSE(exists(socketPath()));
}

TEST_F(LifecycleTest, SigtermStopsCleanlyAndRemovesTheSocket) {
  startDaemon();
  RawClient client = connect();
  ASSERT_EQ(addName(client, "registered"), kOk);
  EXPECT_EQ(stopDaemon(SIGTERM), 0);
  EXPECT_FALSE(exists(socketPath()));
}

TEST_F(LifecycleTest, SigintStopsCleanlyAndRemovesTheSocket) {
  startDaemon();
  EXPECT_EQ(stopDaemon(SIGINT), 0);
  EXPECT_FALSE(exists(socketPath()));
}

// Standard error on a pipe that nobody reads: once it is full, log lines are left out rather
// than waited on, so the daemon keeps serving and still stops on SIGTERM.
TEST_F(LifecycleTest, AFullStandardErrorHoldsNothingUp) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  ASSERT_GT(::fcntl(write_end.get(), F_SETPIPE_SZ, 4096), 0);
  const std::string daemon = registrydPath();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(write_end.get(), STDERR_FILENO);
    ::execl(daemon.c_str(), daemon.c_str(), "--socket", socketPath().c_str(), "--log-level",
            "debug", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  write_end.reset();
  // Registrations refused for a bad endpoint each log a line; far more than 4 KiB of them.
  bool answered_all = false;
  for (int attempt = 0; attempt < 200 && !answered_all; ++attempt) {
    RawClient client;
    if (RawClient::connect(socketPath(), &client) != kOk) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    answered_all = true;
    for (int i = 0; i < 200 && answered_all; ++i) {
      const std::string name = "n" + std::to_string(i) + std::string(200, 'x');
      answered_all =
          addName(client, String16(name.c_str()), ObjectAddress{"relative", 1}) == kBadValue;
    }
  }
  EXPECT_TRUE(answered_all);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(ended, pid) << "the daemon did not stop on SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LifecycleTest, SocketIsOpenToEveryUser) {
  startDaemon();
  struct stat status;
  ASSERT_EQ(::stat(socketPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
}

TEST_F(LifecycleTest, ASocketAddressTooLongIsRefused) {
  EXPECT_EQ(runDaemonToExit({"--socket", folder() + "/" + std::string(120, 's')}), 1);
}

}  // namespace
}  // namespace quenda::test_support

namespace quenda::test_support {
namespace {

// Two daemons started at the same moment over a stale socket: probing, removing the stale
// file and binding are one step under the lock beside the socket, so in every round exactly
// one of them goes on serving and the other exits 1. Without the lock, the later one could
// remove the earlier one's fresh socket and both would stay running.
TEST_F(LifecycleTest, OfTwoDaemonsStartedTogetherExactlyOneSurvives) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    leaveStaleSocket(socketPath());
    std::array<ChildProcess, 2> daemons;
    for (ChildProcess& daemon : daemons) {
      SpawnOptions options;
      options.argv = {registrydPath(), "--socket", socketPath()};
      options.environment = environment;
      options.stdin_from_null = true;
      options.end_with_parent = true;
      ASSERT_EQ(spawnProcess(options, &daemon), kOk);
    }
    // The loser gives up at once; the bound only keeps a broken build from hanging here.
    int wait_status = 0;
    int exited = -1;
    for (int tries = 0; tries < 1000 && exited < 0; ++tries) {
      for (int i = 0; i < 2 && exited < 0; ++i) {
        if (daemons[i].tryWait(&wait_status))
          exited = i;
      }
      if (exited < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(exited, 0) << "neither daemon gave up";
    EXPECT_EQ(shellStatusOf(wait_status), 1);
    ChildProcess& survivor = daemons[1 - exited];
    ASSERT_TRUE(survivor.running());
    // It really serves: the socket file is its own, not one the loser removed.
    bool answered = false;
    for (int tries = 0; tries < 2500 && !answered; ++tries) {
      answered = serving();
      if (!answered)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(survivor.tryWait(&wait_status)) << "the survivor ended";
    ASSERT_EQ(survivor.stop(SIGTERM, std::chrono::seconds(5), &wait_status), 0);
    EXPECT_EQ(shellStatusOf(wait_status), 0);
  }
}

}  // namespace
}  // namespace quenda::test_support
