// RegistryDaemonTest: the daemon is started by the harness with the ready handshake, so a test
// begins once the socket listens rather than after a guessed delay.
#include "tests/registry/daemon/daemon_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace quenda::test_support {

// Scans /proc/PID/status line by line for the first line that starts with "VmRSS:" (rfind at
// position 0 is a prefix test). It then parses the number after that 6-character label; the stream
// skips the padding and stops at the " kB" unit. It returns 0 when the file cannot be opened or no
// such line appears, for example after the process has gone.
size_t residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      size_t kib = 0;
      fields >> kib;
      return kib;
    }
  }
  return 0;
}

// Spawns the daemon binary with the caller's arguments after it and stdin from /dev/null. It polls
// the child every 5 ms and returns its shell status on exit. It returns -1 when the spawn fails or
// when the child outlives kPatience.
int runDaemonToExit(const std::vector<std::string>& arguments) {
  SpawnOptions options;
  options.argv = {registrydPath()};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = environmentWith();
  options.stdin_from_null = true;
  options.end_with_parent = true;  // a test killed midway leaves no daemon behind
  ChildProcess child;
  if (spawnProcess(options, &child) != 0)
    return -1;
  // The loop polls with tryWait instead of a blocking wait, so a daemon that never exits cannot
  // hold the test past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int wait_status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.tryWait(&wait_status))
      return shellStatusOf(wait_status);
    ::usleep(5000);
  }
  return -1;  // child's destructor kills it
}

void RegistryDaemonTest::SetUp() {
  // Each test gets its own temporary folder, so its socket path is its own. The ASSERT ends SetUp
  // fatally when the folder cannot be made.
  ASSERT_EQ(TempDirectory::create("quenda-registryd-test", &folder_), 0);
  socket_path_ = folder_.path() + "/registry";
}

void RegistryDaemonTest::startDaemon(const std::vector<std::string>& options) {
  // The fixture always passes its own socket path ahead of the caller's options, so tests never
  // have to name it.
  std::vector<std::string> arguments = {"--socket", socket_path_};
  arguments.insert(arguments.end(), options.begin(), options.end());
  ASSERT_EQ(startRegistryDaemon(arguments, &daemon_), 0) << "the daemon did not get ready";
}

int RegistryDaemonTest::stopDaemon(int signal_number) {
  // Signals the daemon and then blocks in wait. It gives -1 when the wait fails, and otherwise the
  // shell status of the exit.
  daemon_.signal(signal_number);
  int wait_status = 0;
  if (daemon_.wait(&wait_status) != 0)
    return -1;
  return shellStatusOf(wait_status);
}

RawClient RegistryDaemonTest::connect() {
  RawClient client;
  // EXPECT rather than ASSERT: a failed connect marks the test failed but still returns the
  // unconnected client, so the caller carries on.
  EXPECT_EQ(RawClient::connect(socket_path_, &client), kOk);
  return client;
}

::testing::AssertionResult RegistryDaemonTest::serving() {
  // Opens a fresh connection and pages through the whole name list. The first failing status is
  // put into the failure message, so EXPECT_TRUE(serving()) shows it.
  RawClient client;
  if (const status_t status = RawClient::connect(socket_path_, &client); status != kOk)
    return ::testing::AssertionFailure() << "connect failed: " << status;
  status_t status = kOk;
  listNames(client, &status);
  if (status != kOk)
    return ::testing::AssertionFailure() << "list failed: " << status;
  return ::testing::AssertionSuccess();
}

}  // namespace quenda::test_support
