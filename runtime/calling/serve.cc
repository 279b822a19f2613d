// Serving until a termination signal. The signal handler only writes a byte into a pipe
// (async-signal-safe); the waiting thread reads it and then stops serving outside any
// signal context. Runs on the program's thread; serving threads never see these signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>

#include "base/unique_fd.h"
#include "quenda/serve.h"
#include "runtime/calling/socket_transport.h"

namespace quenda {
namespace {

// Handlers still running when serving stops get this long to finish before the program
// carries on towards exit.
constexpr std::chrono::milliseconds kStopGrace{2'000};

constexpr std::array<int, 2> kTerminationSignals = {SIGTERM, SIGINT};

std::atomic<int> g_wake_fd{-1};

void onTerminationSignal(int /*signal*/) {
  const int saved = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

sp<ServiceObject> makeServiceObject(const char* descriptor, TransactionTable handlers) {
  return sp<ServiceObject>::make(String16(descriptor), handlers);
}

status_t startServing() {
  return SocketTransport::install().startServing();
}

int serveUntilSignalled(const std::function<void()>& ready) {
  SocketTransport& transport = SocketTransport::install();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return 1;
  UniqueFd wake_read(ends[0]);
  UniqueFd wake_write(ends[1]);
  // The read end waits; only the write end must never block inside the handler.
  if (::fcntl(wake_read.get(), F_SETFL, 0) != 0)
    return 1;
  g_wake_fd.store(wake_write.get());

  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  // No SA_RESTART: the read below must return when a signal interrupts it, because some
  // runtimes (sanitizers among them) defer a handler until the interrupted call returns.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  std::array<struct sigaction, kTerminationSignals.size()> previous{};
  sigset_t unblock;
  sigemptyset(&unblock);
  for (size_t i = 0; i < kTerminationSignals.size(); ++i) {
    ::sigaction(kTerminationSignals[i], &action, &previous[i]);
    sigaddset(&unblock, kTerminationSignals[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);

  if (ready)
    ready();
  char byte;
  while (::read(wake_read.get(), &byte, 1) < 0 && errno == EINTR) {
  }

  for (size_t i = 0; i < kTerminationSignals.size(); ++i)
    ::sigaction(kTerminationSignals[i], &previous[i], nullptr);
  g_wake_fd.store(-1);
  transport.stopServing(kStopGrace);
  return 0;
}

}  // namespace quenda
