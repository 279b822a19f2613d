// quenda-registryd's start-up and shutdown, in order: options, signals, socket, loop, then
// removal of the socket file by its guard on every way out. Messages go to standard error, one
// line each, only when something is wrong; readiness is told through --ready-fd instead.
#include "registry/daemon/registryd_main.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "registry/daemon/daemon_options.h"
#include "registry/daemon/registry_daemon.h"
#include "registry/daemon/socket_path.h"
#include "registry/daemon/termination_signals.h"
#include "runtime/unix_socket.h"

namespace quenda {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Descriptors the daemon needs besides its connections (stdio, epoll, signals, listener).
constexpr rlim_t kSpareDescriptors = 16;

void complain(const std::string& message) {
  std::fprintf(stderr, "quenda-registryd: %s\n", message.c_str());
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

// Takes the readiness descriptor over so that a child the daemon never starts, and every exit
// path, cannot leave it open.
[[nodiscard]] status_t adoptReadyFd(int fd, UniqueFd* ready) {
  if (fd < 0)
    return kOk;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    return -errno;
  ready->reset(fd);
  return kOk;
}

void announceReady(UniqueFd* ready) {
  if (!ready->valid())
    return;
  static constexpr char kReady[] = "ready\n";
  ssize_t written;
  do {
    written = ::write(ready->get(), kReady, sizeof(kReady) - 1);
  } while (written < 0 && errno == EINTR);
  ready->reset();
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
  raiseDescriptorLimit(options.max_connections);

  if (claimSocketPath(options.socket_path, &error) != kOk) {
    complain(error);
    return kExitFailure;
  }
  UniqueFd listener;
  if (const status_t status = listenOnEndpoint(options.socket_path, Blocking::kNo, &listener);
      status != kOk) {
    complain("cannot listen on " + options.socket_path + ": " +
             (status == kBadValue ? std::string("not a usable socket address")
                                  : std::string(std::strerror(-status))));
    return kExitFailure;
  }
  const SocketFileGuard socket_file(options.socket_path);
  if (const status_t status = allowEveryUser(options.socket_path); status != kOk) {
    complain("cannot open " + options.socket_path + " to every user: " + std::strerror(-status));
    return kExitFailure;
  }

  const RegistryDaemon::Limits limits{
      .accounts = {.max_connections = options.max_connections,
                   .max_user_connections = options.max_user_connections,
                   .max_output_bytes = options.max_output_bytes,
                   .max_user_output_bytes = options.max_user_output_bytes},
      .table = options.table,
      .partial_frame_limit = std::chrono::milliseconds(options.partial_frame_timeout_ms)};
  RegistryDaemon daemon(limits, complain);
  EventLoop& loop = daemon.loop();
  status_t started = loop.init();
  if (started == kOk)
    started = daemon.start(std::move(listener));
  if (started == kOk) {
    started = loop.add(signals.get(), EPOLLIN, [&](uint32_t) {
      if (drainTerminationSignals(signals.get()))
        loop.stop();
    });
  }
  if (started != kOk) {
    complain(std::string("cannot start the event loop: ") + std::strerror(-started));
    return kExitFailure;
  }

  announceReady(&ready);
  if (const status_t status = loop.run(); status != kOk) {
    complain(std::string("event loop failed: ") + std::strerror(-status));
    return kExitFailure;
  }
  return 0;
}

}  // namespace quenda
