// ChildProcess: a process this program started, owned until it has been waited for. If the
// owner lets go of one still running, it is killed and reaped, so nothing is left behind.
// spawnProcess starts one and reports an exec failure as an error rather than as an exit
// code. The session runner, the tests and the benchmarks all start their processes here.
// Failures are negative errno values (the platform's status_t uses the same numbers).
// Not thread-safe.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quenda {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Sends a signal; ignored once the child has been reaped.
  void signal(int signal_number) const;
  // Reaps the child if it has ended: true, with its wait status, when it has.
  bool tryWait(int* wait_status);
  // Blocks until the child ends. -ENOSYS when there is no child to wait for.
  [[nodiscard]] int wait(int* wait_status);
  // Sends signal_number, waits up to grace for the child to end, then kills it (SIGKILL).
  // Gives the wait status.
  [[nodiscard]] int stop(int signal_number, std::chrono::milliseconds grace, int* wait_status);

 private:
  pid_t pid_ = -1;
};

struct SpawnOptions {
  std::vector<std::string> argv;          // argv[0] is looked up on PATH when it holds no '/'
  std::vector<std::string> environment;   // the child's whole environment, "NAME=value" each
  const sigset_t* signal_mask = nullptr;  // the child's signal mask; null keeps the caller's
  int inherit_fd = -1;                    // one descriptor the program keeps across exec, or -1
  int stdout_fd = -1;                     // becomes the child's standard output, unless -1
  int stderr_fd = -1;                     // becomes the child's standard error, unless -1
  bool own_process_group = false;         // out of the caller's group: terminal signals miss it
  bool end_with_parent = false;           // SIGTERM to the child when the caller dies
  bool stdin_from_null = false;
};

// Starts the program. A negative errno (from fork, or from exec as the child saw it) when
// it could not be started; the failed child is reaped then.
[[nodiscard]] int spawnProcess(const SpawnOptions& options, ChildProcess* child);

// This process's environment with changes ("NAME=value" each) in place of the entries of the
// same names, the changes last.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes = {});

// The status a shell would report for a wait status: the exit code, or 128+N for signal N.
int shellStatusOf(int wait_status);

}  // namespace quenda
