// quenda-session, in order: arguments, signals, folder, registry, command, wait, then the
// registry stopped and the folder removed on every way out (the later steps' owners undo the
// earlier ones in reverse). Messages go to standard error, one line each.
#include "session/session_main.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "base/child_process.h"
#include "base/defaults.h"
#include "base/temp_directory.h"
#include "quenda/version.h"
#include "session/command_wait.h"
#include "session/private_registry.h"
#include "session/session_arguments.h"

extern char** environ;

namespace quenda {
namespace {

// The shell's exit code for a command that could not be run, used here for every failure of the
// session itself.
constexpr int kCannotRun = 127;
// Generous: a daemon built with sanitizers on a loaded machine starts slowly.
constexpr auto kReadyTimeout = std::chrono::seconds(20);
// How long the registry gets after SIGTERM before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(5);

void complain(const std::string& message) {
  std::fprintf(stderr, "quenda-session: %s\n", message.c_str());
}

// kTimedOut, kDeadObject and kBadValue carry no errno and get fixed text; any other status is a
// negative errno, negated for strerror, so -ENOENT reads "cannot start the registry: No such file
// or directory".
std::string registryFailure(status_t status) {
  if (status == kTimedOut)
    return "the registry did not become ready in time";
  if (status == kDeadObject || status == kBadValue)
    return "the registry failed to start";
  return std::string("cannot start the registry: ") + std::strerror(-status);
}

}  // namespace

int sessionMain(int argc, char** argv) {
  SessionArguments arguments;
  std::string error;
  // An argc of 0 gives an empty span instead of a negative length.
  const std::span<const char* const> args(argv + 1, argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  if (parseSessionArguments(args, &arguments, &error) != kOk) {
    complain(error);
    std::fputs(sessionUsage(), stderr);
    return kCannotRun;
  }
  if (arguments.show_help) {
    std::fputs(sessionUsage(), stdout);
    return 0;
  }
  if (arguments.show_version) {
    std::printf("quenda-session %s\n", kVersionString);
    return 0;
  }

  // Signals are blocked before any child is spawned, so no SIGCHLD or forwarded signal is lost;
  // child_mask is the earlier mask, handed to both children so they do not start with these
  // signals blocked.
  sigset_t child_mask;
  if (const status_t status = blockSessionSignals(&child_mask); status != kOk) {
    complain(std::string("cannot set up signals: ") + std::strerror(-status));
    return kCannotRun;
  }
  TempDirectory directory;
  if (const status_t status = TempDirectory::create("quenda-session", &directory); status != kOk) {
    complain(std::string("cannot make a temporary folder: ") + std::strerror(-status));
    return kCannotRun;
  }
  // With PATH unset the search path is empty, so only the folder beside this executable is tried.
  const std::optional<std::string> daemon = findProgram(
      kRegistryDaemonName, ownExecutableDirectory(), ::getenv("PATH") ? ::getenv("PATH") : "");
  if (!daemon.has_value()) {
    complain(std::string("cannot find ") + kRegistryDaemonName);
    return kCannotRun;
  }
  // The socket lives inside the folder just made, so each session's registry has its own path.
  const std::string socket_path = directory.path() + "/registry";
  PrivateRegistry registry;
  if (const status_t status = registry.start(*daemon, socket_path, &child_mask, kReadyTimeout);
      status != kOk) {
    complain(registryFailure(status));
    return kCannotRun;
  }

  SpawnOptions command_options;
  command_options.argv = arguments.command;
  // The command is told the socket through the variable named by defaults::kRegistryVariable; the
  // registry itself got no extra variable.
  command_options.environment =
      environmentWith({std::string(defaults::kRegistryVariable) + "=" + socket_path});
  command_options.signal_mask = &child_mask;
  ChildProcess command;
  if (const status_t status = spawnProcess(command_options, &command); status != kOk) {
    // front() has a word here, since the parser refuses a missing command.
    complain("cannot run " + arguments.command.front() + ": " + std::strerror(-status));
    registry.stop(kStopGrace);
    return kCannotRun;
  }
  int wait_status = 0;
  if (const status_t status = waitForwardingSignals(command, &wait_status); status != kOk) {
    complain(std::string("lost track of the command: ") + std::strerror(-status));
    registry.stop(kStopGrace);
    return kCannotRun;
  }
  // The registry is stopped before the folder is removed, so its socket is no longer in use when
  // the folder goes.
  registry.stop(kStopGrace);
  if (const status_t status = directory.remove(); status != kOk)
    complain("cannot remove " + directory.path() + ": " + std::strerror(-status));
  // A normal exit gives the command's code, and a death by signal N gives 128+N.
  return shellStatusOf(wait_status);
}

}  // namespace quenda
