// PrivateRegistry: a quenda-registryd started for one session, on a socket in a folder the
// session owns. It is started in its own process group (a terminal's Ctrl-C goes to the
// command, not to the registry) and told to end if the session dies, and it is stopped by
// its process id. Not thread-safe.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/child_process.h"
#include "quenda/status.h"

namespace quenda {

inline constexpr char kRegistryDaemonName[] = "quenda-registryd";

// Where the daemon program is: in own_directory when an executable file of that name is
// there, else the first match in the PATH-style list search_path. Pure apart from checking
// the candidate files.
std::optional<std::string> findProgram(std::string_view name, std::string_view own_directory,
                                       std::string_view search_path);

// The folder holding this process's executable, from /proc/self/exe; empty when unknown.
std::string ownExecutableDirectory();

class PrivateRegistry {
 public:
  // Starts the daemon program on socket_path and waits, at most ready_timeout, until it says
  // it listens. kDeadObject when it ended or closed its readiness pipe first, kTimedOut when
  // it did not answer in time (it is killed then), a negative errno when it could not start.
  [[nodiscard]] status_t start(const std::string& daemon_program, const std::string& socket_path,
                               const sigset_t* child_signal_mask,
                               std::chrono::milliseconds ready_timeout);
  // Ends it with SIGTERM (SIGKILL after grace) and reaps it. Nothing to do when not running.
  void stop(std::chrono::milliseconds grace);

 private:
  ChildProcess process_;
};

}  // namespace quenda
