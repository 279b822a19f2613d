// TestProcess: a program started for a test or a benchmark, with its standard output on a
// pipe this side reads line by line (services say "ready" there). It is stopped by its
// process id (the given signal, then SIGKILL after a grace period) and reaped at the latest
// when its owner lets go. Single-threaded use.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/unique_fd.h"

namespace quenda::test_support {

class TestProcess {
 public:
  TestProcess() = default;
  TestProcess(TestProcess&& other) noexcept = default;
  TestProcess& operator=(TestProcess&& other) noexcept;
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  ~TestProcess();

  // Starts argv[0] (a path) with NAME=VALUE entries added to this process's environment,
  // standard input from /dev/null and standard error shared with this process. Not running
  // when it could not be started.
  static TestProcess start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment = {});

  // Reads standard output until a line equal to line arrives (true), or the process ends or
  // patience runs out (false). Lines before it are consumed.
  bool waitForLine(const std::string& line,
                   std::chrono::milliseconds patience = std::chrono::seconds(10));
  // The next line of standard output (without its newline); nullopt when the process ends or
  // patience runs out first.
  std::optional<std::string> nextLine(
      std::chrono::milliseconds patience = std::chrono::seconds(10));
  // Everything the process writes to standard output until it ends.
  std::string readToEnd();

  pid_t pid() const { return child_.pid(); }
  bool running() const { return child_.running(); }
  // Sends signal and reaps the process: its exit status, or 128 + the signal that ended it;
  // -1 when it was not running.
  int stop(int signal = SIGTERM);
  // Reaps a process that ends by itself.
  int wait();
  // Stops the process with SIGSTOP and returns once every one of its threads has stopped
  // (false when that did not happen in time). kill() alone returns while threads still run,
  // so a worker already awake could answer one more request.
  bool suspend();
  // Continues a suspended process.
  bool resume();

 private:
  ChildProcess child_;
  UniqueFd output_;      // kept open while it runs, so that its later writes succeed
  std::string pending_;  // read but not yet consumed
};

}  // namespace quenda::test_support
