// The harness for real pieces, shared by the tests and the benchmarks: a private temporary
// folder with quenda-registryd listening on a socket in it, service processes started
// against that registry, and runs of the real mardle (or any program) with their standard
// output, standard error and status captured. Everything it starts it stops by process id, at
// the latest when the harness is destroyed. Single-threaded; one harness per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/temp_directory.h"
#include "base/unique_fd.h"
#include "testing/process_result.h"
#include "testing/test_process.h"

namespace quenda::test_support {

// A program started in the background with both streams captured, for runs that must be
// acted on while they are under way (a service killed during a call). Move-only; the
// destructor kills a run that was not finished (SIGKILL) and reaps it.
class BackgroundRun {
 public:
  bool started() const { return child_.running(); }
  pid_t pid() const { return child_.pid(); }
  // Reads both streams to their end and reaps the program. One that is still running after
  // `patience` is killed (SIGKILL), so its status is then 128 + 9. Gives status -1 when the
  // run never started or was already finished.
  ProcessResult finish(std::chrono::milliseconds patience = std::chrono::seconds(60));

 private:
  friend BackgroundRun startBackground(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extra_environment,
                                       bool merge);
  ChildProcess child_;
  UniqueFd out_;
  UniqueFd err_;  // not open when both streams go to out_
};

// Starts quenda-registryd with these arguments and the ready handshake, and waits until it
// listens. 0, or a negative errno: -ETIMEDOUT when it did not get ready in time, -EPIPE when
// it ended first (it is killed and reaped then). run_as, when not empty, is a command that
// runs the daemon in its own process (setpriv with another user's ids).
[[nodiscard]] int startRegistryDaemon(const std::vector<std::string>& arguments,
                                      ChildProcess* daemon,
                                      const std::vector<std::string>& run_as = {});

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
  // Ends the registry with signal (its names go with it); its shell status, -1 when it could
  // not be stopped.
  int stopRegistry(int signal);
  // Stops the registry (SIGTERM) if it still runs and starts a fresh one on the same socket;
  // false when the new one did not get ready.
  bool restartRegistry();

  // Starts a program with QUENDA_REGISTRY set (plus extra NAME=VALUE entries) and waits, at
  // most `patience`, until it prints a line "ready" on standard output. A program that ends
  // or stays silent gives a TestProcess that is not running.
  TestProcess startService(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_environment = {},
                           std::chrono::milliseconds patience = std::chrono::seconds(10));
  // Starts quenda-demo with these arguments (see services/).
  TestProcess startDemo(const std::vector<std::string>& arguments = {});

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
  bool startRegistry();

  TempDirectory folder_;  // first in, last out: removed after the registry has stopped
  std::string registry_path_;
  ChildProcess registry_;
};

// Paths of the programs under test, fixed at build time.
const char* mardlePath();
const char* registrydPath();
const char* demoPath();
const char* sessionPath();

// Runs argv with exactly the given environment additions on top of this process's
// environment (QUENDA_REGISTRY etc. not set), capturing output. merge sends stderr to stdout.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_environment, bool merge = false);
// As runProcess, but returns once the program has started; BackgroundRun::finish collects it.
BackgroundRun startBackground(const std::vector<std::string>& argv,
                              const std::vector<std::string>& extra_environment,
                              bool merge = false);

}  // namespace quenda::test_support
