// quenda-registryd's start-up and shutdown in three steps: reading the options; setting up
// (log, signals, socket passed by the service manager or bound here, policy); running the
// loop. A socket file it bound is removed by its guard on every way out. Readiness is told
// through --ready-fd and the notify protocol.
#include "registry/daemon/registryd_main.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/descriptor_limit.h"
#include "base/ready_pipe.h"
#include "quenda/version.h"
#include "registry/daemon/daemon_log.h"
#include "registry/daemon/daemon_options.h"
#include "registry/daemon/daemon_signals.h"
#include "registry/daemon/name_reservations.h"
#include "registry/daemon/policy_reload.h"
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
// Descriptors the daemon needs besides its connections (stdio, epoll, signals, listener,
// timer, reload event).
constexpr rlim_t kSpareDescriptors = 16;
// How often changed names are written for the next daemon: a crash loses at most this much.
constexpr time_t kNamesWritePeriodSeconds = 1;

void complain(const std::string& message) {
  logLine(LogLevel::kError, message);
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

// Everything the daemon sets up before it serves, held until it ends.
struct DaemonSetup {
  UniqueFd ready;
  UniqueFd signals;
  UniqueFd hangup;
  UniqueFd listener;
  // Held until the daemon ends, so that no other daemon can claim the path meanwhile.
  UniqueFd path_lock;
  SocketFileGuard socket_file;
  std::string where;  // for the start line
  std::unique_ptr<RegistrationGate> gate;
  std::unique_ptr<PolicyReload> policy_reload;
  // The names the previous daemon held, kept for their users for a while; and where this
  // daemon writes its own (empty for an abstract socket).
  NameReservations reservations;
  std::string reservations_path;
  UniqueFd names_timer;
};

// The exit status when the run ends with the options (help, version, a bad command line);
// nullopt when the daemon is to start.
std::optional<int> readOptions(int argc, char** argv, DaemonOptions* options) {
  std::string error;
  const std::span<const char* const> args(argv + 1, argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  if (parseDaemonOptions(args, options, &error) != kOk) {
    complain(error);
    std::fputs(daemonUsage().c_str(), stderr);
    return kExitUsage;
  }
  if (options->show_help) {
    std::fputs(daemonUsage().c_str(), stdout);
    return 0;
  }
  if (options->show_version) {
    std::printf("quenda-registryd %s\n", kVersionString);
    return 0;
  }
  return std::nullopt;
}

// Read while this daemon holds the socket path's lock, so the file is the last one written
// for this path. Only names of a socket this daemon owns are kept: a passed socket is under
// the default path's folder too.
[[nodiscard]] status_t setUpReservations(const DaemonOptions& options, DaemonSetup* setup) {
  setup->reservations_path = NameReservations::pathFor(options.socket_path);
  if (options.name_grace_ms > 0) {
    std::string warning;
    setup->reservations.load(setup->reservations_path, NameReservations::Clock::now(),
                             std::chrono::milliseconds(options.name_grace_ms), &warning);
    if (!warning.empty())
      logLine(LogLevel::kWarning, warning);
    if (setup->reservations.size() > 0) {
      logLine(LogLevel::kNotice, "keeping " + std::to_string(setup->reservations.size()) +
                                     " names of the previous run for their users for " +
                                     std::to_string(options.name_grace_ms) + " ms");
    }
    setup->gate->setReservations(&setup->reservations);
  }
  if (setup->reservations_path.empty())
    return kOk;
  setup->names_timer = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!setup->names_timer.valid())
    return -errno;
  const itimerspec every{{kNamesWritePeriodSeconds, 0}, {kNamesWritePeriodSeconds, 0}};
  if (::timerfd_settime(setup->names_timer.get(), 0, &every, nullptr) != 0)
    return -errno;
  return kOk;
}

void writeNames(RegistryDaemon& daemon, const DaemonSetup& setup) {
  const status_t status = NameReservations::writeLines(
      setup.reservations_path,
      [&daemon](const NameReservations::Line& line) { daemon.visitOwners(line); });
  if (status != kOk)
    logLine(LogLevel::kWarning,
            "cannot write " + setup.reservations_path + ": " + std::strerror(-status));
}

// The names go to their file at most once a period while they change.
[[nodiscard]] status_t watchNameChanges(EventLoop& loop, RegistryDaemon& daemon,
                                        DaemonSetup& setup) {
  if (!setup.names_timer.valid())
    return kOk;
  return loop.add(setup.names_timer.get(), EPOLLIN, [&daemon, &setup](uint32_t) {
    uint64_t ticks = 0;
    // Drains the timer; how many periods passed does not matter.
    const ssize_t drained = ::read(setup.names_timer.get(), &ticks, sizeof(ticks));
    (void)drained;
    if (daemon.takeNamesChanged())
      writeNames(daemon, setup);
  });
}

// The exit status when setting up fails (each failure is logged); nullopt when all is set.
std::optional<int> setUp(const DaemonOptions& options, DaemonSetup* setup) {
  configureLog(options.log_level);
  if (const status_t status = adoptReadyFd(options.ready_fd, &setup->ready); status != kOk) {
    complain("bad --ready-fd " + std::to_string(options.ready_fd) + ": " + std::strerror(-status));
    return kExitUsage;
  }
  status_t status = watchTerminationSignals(&setup->signals);
  if (status == kOk)
    status = watchHangupSignal(&setup->hangup);
  if (status != kOk) {
    complain(std::string("cannot set up signals: ") + std::strerror(-status));
    return kExitFailure;
  }
  // The connection limit is then reached before the descriptor limit, where the hard limit
  // allows; each connection may also hold the connection its endpoint check made and the
  // one descriptor a request may carry (an endpoint's proof).
  raiseDescriptorLimit(3 * static_cast<rlim_t>(options.max_connections) + kSpareDescriptors);
  if (openListener(options.socket_path, &setup->listener, &setup->path_lock, &setup->socket_file,
                   &setup->where) != kOk)
    return kExitFailure;
  // After the socket exists, so that the gate knows the registry's own socket file.
  setup->gate = std::make_unique<RegistrationGate>(options.socket_path, options.policy_path);
  std::string error;
  if (setup->gate->loadPolicy(&error) != kOk) {
    complain(error);
    return kExitFailure;
  }
  if (const status_t kept = setUpReservations(options, setup); kept != kOk) {
    complain(std::string("cannot set up name reservations: ") + std::strerror(-kept));
    return kExitFailure;
  }
  setup->policy_reload =
      std::make_unique<PolicyReload>(options.policy_path, setup->gate->accounts());
  if (const status_t reload = setup->policy_reload->init(); reload != kOk) {
    complain(std::string("cannot set up policy reloads: ") + std::strerror(-reload));
    return kExitFailure;
  }
  return std::nullopt;
}

// SIGTERM and SIGINT stop the loop; SIGHUP rereads the policy.
[[nodiscard]] status_t watchSignals(EventLoop& loop, DaemonSetup& setup) {
  const status_t status = loop.add(setup.signals.get(), EPOLLIN, [&](uint32_t) {
    if (drainSignals(setup.signals.get())) {
      logLine(LogLevel::kNotice, "stopping on a termination signal");
      (void)notifyServiceManager("STOPPING=1");
      loop.stop();
    }
  });
  if (status != kOk)
    return status;
  return loop.add(setup.hangup.get(), EPOLLIN, [&setup](uint32_t) {
    if (!drainSignals(setup.hangup.get()) || setup.gate->policyPath().empty())
      return;
    if (const status_t asked = setup.policy_reload->request(); asked != kOk)
      complain("cannot reread " + setup.gate->policyPath() + ": " + std::strerror(-asked));
  });
}

// A policy read off the loop goes in force here, on the loop, in one move.
[[nodiscard]] status_t watchPolicyReloads(EventLoop& loop, DaemonSetup& setup) {
  return loop.add(setup.policy_reload->fd(), EPOLLIN, [&setup](uint32_t) {
    std::optional<PolicyReload::Result> result = setup.policy_reload->take();
    if (!result.has_value())
      return;
    if (result->status != kOk) {
      complain(result->error + "; keeping the previous policy");
      return;
    }
    setup.gate->replacePolicy(std::move(result->policy));
    logLine(LogLevel::kNotice, "policy reloaded from " + setup.gate->policyPath());
  });
}

int run(const DaemonOptions& options, DaemonSetup& setup) {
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
  daemon.setRegistrationCheck(setup.gate.get());
  EventLoop& loop = daemon.loop();
  status_t started = loop.init();
  if (started == kOk)
    started = daemon.start(std::move(setup.listener));
  if (started == kOk)
    started = watchSignals(loop, setup);
  if (started == kOk)
    started = watchPolicyReloads(loop, setup);
  if (started == kOk)
    started = watchNameChanges(loop, daemon, setup);
  if (started != kOk) {
    complain(std::string("cannot start the event loop: ") + std::strerror(-started));
    return kExitFailure;
  }

  announceReady(&setup.ready);
  logLine(LogLevel::kNotice, "serving the registry on " + setup.where + " (pid " +
                                 std::to_string(::getpid()) + ", at most " +
                                 std::to_string(options.max_connections) + " clients, " +
                                 std::to_string(options.table.max_names) + " names)");
  if (const status_t status = notifyServiceManager("READY=1\nSTATUS=serving"); status != kOk)
    logLine(LogLevel::kWarning,
            std::string("cannot notify the service manager: ") + std::strerror(-status));
  const status_t ran = loop.run();
  // The names as they stand at the end, for the next daemon on this path to keep.
  if (!setup.reservations_path.empty())
    writeNames(daemon, setup);
  if (ran != kOk) {
    complain(std::string("event loop failed: ") + std::strerror(-ran));
    return kExitFailure;
  }
  logLine(LogLevel::kNotice, "stopped");
  return 0;
}

}  // namespace

int registrydMain(int argc, char** argv) {
  DaemonOptions options;
  if (const std::optional<int> ended = readOptions(argc, argv, &options))
    return *ended;
  DaemonSetup setup;
  if (const std::optional<int> failed = setUp(options, &setup))
    return *failed;
  return run(options, setup);
}

}  // namespace quenda
