// Starting and stopping the daemon: refusing a live registry or a path that is not a socket,
// replacing a stale socket, and a clean stop on SIGTERM and SIGINT that removes the socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "base/unique_fd.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::testing {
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
}  // namespace quenda::testing
