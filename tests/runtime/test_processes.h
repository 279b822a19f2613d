// Real processes for the runtime's tests: a private temporary folder, and child programs
// started with extra environment whose standard output is read line by line. Every child
// is stopped by its process id (SIGTERM, then SIGKILL) and reaped at the latest when its
// owner is destroyed; the folder is removed with everything in it. Single-threaded use.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/unique_fd.h"
#include "tests/support/test_folder.h"

namespace quenda::testing {

class TestProcess {
 public:
  TestProcess() = default;
  TestProcess(TestProcess&& other) noexcept;
  TestProcess& operator=(TestProcess&& other) noexcept;
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  ~TestProcess();

  // Starts argv[0] with NAME=VALUE entries added to this process's environment. Not
  // running when it could not be started.
  static TestProcess start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment = {});

  // Reads standard output until a line equal to line arrives (true), or the process ends or
  // patience runs out (false). Lines before it are consumed.
  bool waitForLine(const std::string& line,
                   std::chrono::milliseconds patience = std::chrono::seconds(10));
  // Everything the process writes to standard output until it ends.
  std::string readToEnd();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Sends signal and reaps the process: its exit status, or 128 + the signal that ended it.
  int stop(int signal);
  // Reaps a process that ends by itself.
  int wait();

 private:
  pid_t pid_ = -1;
  UniqueFd output_;
  std::string pending_;  // read but not yet consumed
};

// The helper program of these tests (test_service_main.cc).
const char* testServicePath();
const char* demoServicePath();

}  // namespace quenda::testing
