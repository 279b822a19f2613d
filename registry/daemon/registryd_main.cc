// quenda-registryd's start-up and shutdown, in order: options, log, signals, socket (passed by
// the service manager, or bound here), loop, then removal of a socket file it bound, by its
// guard, on every way out. Readiness is told through --ready-fd and the notify protocol.
#include "registry/daemon/registryd_main.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "base/ready_pipe.h"
#include "quenda/version.h"
#include "registry/daemon/daemon_log.h"
#include "registry/daemon/daemon_options.h"
#include "registry/daemon/daemon_signals.h"
#include "registry/daemon/readiness_notify.h"
#include "registry/daemon/registration_gate.h"
#include "registry/daemon/registry_daemon.h"
#include "registry/daemon/socket_activation.h"
#include "registry/daemon/socket_path.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Descriptors the daemon needs besides its connections (stdio, epoll, signals, listener).
constexpr rlim_t kSpareDescriptors = 16;

void complain(const std::string& message) {
  logLine(LogLevel::kError, message);
}

// Lets the connection limit be reached before the descriptor limit when the hard limit allows.
void raiseDescriptorLimit(size_t max_connections) {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  const rlim_t wanted = static_cast<rlim_t>(max_connections) + kSpareDescriptors;
  if (limit.rlim_cur >= wanted)
    return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// The listening socket: the one the service manager passed, else one bound at the path, in a
// folder made when missing. *socket_file removes a socket bound here at exit; a passed socket
// belongs to the service manager and stays. *where says which, for the start line.
[[nodiscard]] status_t openListener(const std::string& path, UniqueFd* listener,
                                    UniqueFd* path_lock, SocketFileGuard* socket_file,
                                    std::string* where) {
  std::string error;
  if (const status_t status = takeActivatedSocket(listener, &error); status != kOk) {
    complain(error);
    return status;
  }
  if (listener->valid()) {
    *where = "the socket passed by the service manager";
    return kOk;
  }
  if (const status_t status = makeSocketFolder(path, &error); status != kOk) {
    complain(error);
    return status;
  }
  if (const status_t status = claimSocketPath(path, path_lock, &error); status != kOk) {
    complain(error);
    return status;
  }
  if (const status_t status = listenOnEndpoint(path, Blocking::kNo, listener); status != kOk) {
    complain("cannot listen on " + path + ": " +
             (status == kBadValue ? std::string("not a usable socket address")
                                  : std::string(std::strerror(-status))));
    return status;
  }
  *socket_file = SocketFileGuard(path);
  if (const status_t status = allowEveryUser(path); status != kOk) {
    complain("cannot open " + path + " to every user: " + std::strerror(-status));
    return status;
  }
  *where = path;
  return kOk;
}

}  // namespace

int registrydMain(int argc, char** argv) {
  DaemonOptions options;
  std::string error;
  const std::span<const char* const> args(argv + 1, argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  if (parseDaemonOptions(args, &options, &error) != kOk) {
    complain(error);
    std::fputs(daemonUsage().c_str(), stderr);
    return kExitUsage;
  }
  if (options.show_help) {
    std::fputs(daemonUsage().c_str(), stdout);
    return 0;
  }
  if (options.show_version) {
    std::printf("quenda-registryd %s\n", kVersionString);
    return 0;
  }

  configureLog(options.log_level);
  UniqueFd ready;
  if (const status_t status = adoptReadyFd(options.ready_fd, &ready); status != kOk) {
    complain("bad --ready-fd " + std::to_string(options.ready_fd) + ": " + std::strerror(-status));
    return kExitUsage;
  }
  UniqueFd signals;
  if (const status_t status = watchTerminationSignals(&signals); status != kOk) {
    complain(std::string("cannot set up signals: ") + std::strerror(-status));
    return kExitFailure;
  }
  UniqueFd hangup;
  if (const status_t status = watchHangupSignal(&hangup); status != kOk) {
    complain(std::string("cannot set up signals: ") + std::strerror(-status));
    return kExitFailure;
  }
  raiseDescriptorLimit(options.max_connections);

  UniqueFd listener;
  // Held until the daemon ends, so that no other daemon can claim the path meanwhile.
  UniqueFd path_lock;
  SocketFileGuard socket_file;
  std::string where;
  if (openListener(options.socket_path, &listener, &path_lock, &socket_file, &where) != kOk)
    return kExitFailure;

  // After the socket exists, so that the gate knows the registry's own socket file.
  RegistrationGate gate(options.socket_path, options.policy_path);
  if (gate.loadPolicy(&error) != kOk) {
    complain(error);
    return kExitFailure;
  }

  const RegistryDaemon::Limits limits{
      .accounts = {.max_connections = options.max_connections,
                   .max_user_connections = options.max_user_connections,
                   .max_output_bytes = options.max_output_bytes,
                   .max_user_output_bytes = options.max_user_output_bytes},
      .table = options.table,
      .partial_frame_limit = std::chrono::milliseconds(options.partial_frame_timeout_ms)};
  // Refusals and drops for a limit are caused by clients, so they share the log's budget.
  RegistryDaemon daemon(limits,
                        [](const std::string& line) { logPeerLine(LogLevel::kWarning, line); });
  daemon.setRegistrationCheck(&gate);
  EventLoop& loop = daemon.loop();
  status_t started = loop.init();
  if (started == kOk)
    started = daemon.start(std::move(listener));
  if (started == kOk) {
    started = loop.add(signals.get(), EPOLLIN, [&](uint32_t) {
      if (drainSignals(signals.get())) {
        logLine(LogLevel::kNotice, "stopping on a termination signal");
        (void)notifyServiceManager("STOPPING=1");
        loop.stop();
      }
    });
  }
  if (started == kOk) {
    started = loop.add(hangup.get(), EPOLLIN, [&](uint32_t) {
      if (!drainSignals(hangup.get()) || gate.policyPath().empty())
        return;
      std::string reload_error;
      if (gate.loadPolicy(&reload_error) == kOk)
        logLine(LogLevel::kNotice, "policy reloaded from " + gate.policyPath());
      else
        complain(reload_error + "; keeping the previous policy");
    });
  }
  if (started != kOk) {
    complain(std::string("cannot start the event loop: ") + std::strerror(-started));
    return kExitFailure;
  }

  announceReady(&ready);
  logLine(LogLevel::kNotice, "serving the registry on " + where + " (pid " +
                                 std::to_string(::getpid()) + ", at most " +
                                 std::to_string(options.max_connections) + " clients, " +
                                 std::to_string(options.table.max_names) + " names)");
  if (const status_t status = notifyServiceManager("READY=1\nSTATUS=serving"); status != kOk)
    logLine(LogLevel::kWarning,
            std::string("cannot notify the service manager: ") + std::strerror(-status));
  if (const status_t status = loop.run(); status != kOk) {
    complain(std::string("event loop failed: ") + std::strerror(-status));
    return kExitFailure;
  }
  logLine(LogLevel::kNotice, "stopped");
  return 0;
}

}  // namespace quenda
