// The end-to-end harness: real processes in a private temporary folder. It starts
// quenda-registryd on a socket there, starts service processes against it, runs the real
// mardle binary and gives back its standard output, standard error and status. Everything it
// starts it stops by process id, at the latest when the harness is destroyed.
// Single-threaded; one harness per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/unique_fd.h"
#include "tests/support/test_folder.h"

namespace quenda::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status, or 128 + N when the process was killed by signal N.
  int status = -1;
};

// A program started in the background with both streams captured, for runs that must be
// acted on while they are under way (a service killed during a call). Move-only; the
// destructor kills a run that was not finished (SIGKILL) and reaps it.
class BackgroundRun {
 public:
  BackgroundRun() = default;
  BackgroundRun(BackgroundRun&& other) noexcept;
  BackgroundRun& operator=(BackgroundRun&& other) noexcept;
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Reads both streams to their end and reaps the program. One that is still running after
  // `patience` is killed (SIGKILL), so its status is then 128 + 9. Gives status -1 when the
  // run never started or was already finished.
  ProcessResult finish(std::chrono::milliseconds patience = std::chrono::seconds(60));

 private:
  friend BackgroundRun startBackground(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extra_environment,
                                       bool merge);
  void killAndReap();

  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;  // not open when both streams go to out_
};

// A child process started by the harness. Move-only; the destructor stops it (SIGTERM, then
// SIGKILL after a grace period) and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Sends signal and waits for the process to end; gives its status as ProcessResult does.
  int stop(int signal = 15);

 private:
  friend class ProcessHarness;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  // The read end of the child's standard output, kept open so that its later writes succeed.
  UniqueFd output_;
};

class ProcessHarness {
 public:
  // Makes the temporary folder and starts a registry in it; check registryStarted().
  ProcessHarness();
  ~ProcessHarness();
  ProcessHarness(const ProcessHarness&) = delete;
  ProcessHarness& operator=(const ProcessHarness&) = delete;

  bool registryStarted() const { return registry_.running(); }
  const std::string& folder() const { return folder_.path(); }
  const std::string& registryPath() const { return registry_path_; }
  pid_t registryPid() const { return registry_.pid(); }
  // Ends the registry with signal (its names go with it); gives its status as stop() does.
  int stopRegistry(int signal);
  // Starts a new registry on the same path (stopping the old one first if it still runs);
  // true once it accepts connections.
  bool restartRegistry();

  // Starts a program with QUENDA_REGISTRY set (plus extra NAME=VALUE entries) and waits, at
  // most `patience`, until it prints a line "ready" on standard output. A program that ends
  // or stays silent gives a ChildProcess that is not running.
  ChildProcess startService(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extra_environment = {},
                            std::chrono::milliseconds patience = std::chrono::seconds(10));
  // Starts quenda-demo with these arguments (see services/).
  ChildProcess startDemo(const std::vector<std::string>& arguments = {});

  // Runs a program to its end with QUENDA_REGISTRY set, capturing both streams.
  ProcessResult run(const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_environment = {}) const;
  // Runs the real mardle with these arguments.
  ProcessResult mardle(std::initializer_list<std::string> arguments) const;
  ProcessResult mardle(const std::vector<std::string>& arguments) const;
  // As mardle(), with standard output and standard error sent to one pipe: gives the
  // interleaving a person sees in a terminal (in ProcessResult::out).
  ProcessResult mardleMerged(const std::vector<std::string>& arguments) const;
  // Starts the real mardle in the background (see BackgroundRun).
  BackgroundRun startMardle(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& extra_environment = {}) const;

 private:
  void startRegistry();

  TemporaryFolder folder_;  // first in, last out: removed after the registry has stopped
  std::string registry_path_;
  ChildProcess registry_;
};

// Paths of the binaries under test, fixed at build time.
const char* mardlePath();
const char* registrydPath();
const char* demoPath();
const char* sessionPath();

// Runs argv with exactly the given environment additions on top of this process's
// environment (REGISTRY etc. not set), capturing output. merge sends stderr to stdout.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_environment, bool merge = false);
// As runProcess, but returns once the program has started; BackgroundRun::finish collects it.
BackgroundRun startBackground(const std::vector<std::string>& argv,
                              const std::vector<std::string>& extra_environment,
                              bool merge = false);

}  // namespace quenda::testing
