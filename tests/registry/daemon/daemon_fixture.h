// RegistryDaemonTest: a fixture that starts the real quenda-registryd as a child process on
// a socket in its own temporary folder, waits for its readiness line, and stops it by process
// id when the test ends (killing it if it has not stopped). Helpers read its memory use and
// check that it still serves.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/temp_directory.h"
#include "testing/process_harness.h"
#include "tests/registry/daemon/raw_client.h"

namespace quenda::test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The resident memory of a process in KiB, from /proc/PID/status; 0 when unknown.
size_t residentKiB(pid_t pid);

// Runs the daemon with these arguments to its end (for start-up refusals); gives its shell
// status, or -1 when it is still running after the patience (it is killed then).
int runDaemonToExit(const std::vector<std::string>& arguments);

class RegistryDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the daemon on socketPath() with these extra options; fails the test (fatally)
  // when it does not report ready.
  void startDaemon(const std::vector<std::string>& options = {});
  // SIGTERM (or another signal), then its shell status.
  int stopDaemon(int signal_number);

  RawClient connect();
  // Whether a fresh client gets a well-formed answer to a list request.
  ::testing::AssertionResult serving();

  const std::string& socketPath() const { return socket_path_; }
  const std::string& folder() const { return folder_.path(); }
  pid_t daemonPid() const { return daemon_.pid(); }

 private:
  TempDirectory folder_;
  std::string socket_path_;
  ChildProcess daemon_;  // declared after folder_: stopped before the folder goes
};

}  // namespace quenda::test_support
