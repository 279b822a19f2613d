// The kernel's floor under the event benchmark's add-to-event time (bench/event_comparison.py):
// the same path with nothing of any IPC system on it. An adder writes 8 bytes to a source and
// waits for its answer; the source, blocked in read, passes them on to a listener and then
// answers; the listener, blocked in read, stamps the arrival. Two wake-ups of sleeping
// processes, over AF_UNIX stream sockets, at the same pace as the benchmark's adds.
//   raw_event_path COUNT   prints the median and the p99 of the COUNT times, in microseconds
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "base/unique_fd.h"
#include "event_log.h"

namespace {

using quenda::ChildProcess;
using quenda::UniqueFd;

struct SocketPair {
  UniqueFd near;
  UniqueFd far;
};

bool makePair(SocketPair* pair) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return false;
  pair->near = UniqueFd(fds[0]);
  pair->far = UniqueFd(fds[1]);
  return true;
}

bool readWord(int fd, int64_t* word) {
  return read(fd, word, sizeof *word) == static_cast<ssize_t>(sizeof *word);
}

bool writeWord(int fd, int64_t word) {
  return write(fd, &word, sizeof word) == static_cast<ssize_t>(sizeof word);
}

// Runs body in a child process, which exits when body returns.
template <typename Body>
ChildProcess forkChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return ChildProcess(pid);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (count <= 0 || count > 1'000'000) {
    std::fprintf(stderr, "usage: raw_event_path COUNT\n");
    return 2;
  }
  SocketPair to_source, to_listener, times;
  if (!makePair(&to_source) || !makePair(&to_listener) || !makePair(&times)) {
    std::perror("raw_event_path: socketpair");
    return 1;
  }
  ChildProcess source = forkChild([&] {
    int64_t word = 0;
    while (readWord(to_source.far.get(), &word) && writeWord(to_listener.near.get(), word) &&
           writeWord(to_source.far.get(), word)) {
    }
  });
  ChildProcess listener = forkChild([&] {
    int64_t sent = 0;
    while (readWord(to_listener.far.get(), &sent) &&
           writeWord(times.near.get(), quenda::bench::monotonicNs() - sent)) {
    }
  });

  std::vector<int64_t> nanoseconds;
  for (long i = 0; i < count; ++i) {
    int64_t answer = 0;
    int64_t took = 0;
    if (!writeWord(to_source.near.get(), quenda::bench::monotonicNs()) ||
        !readWord(to_source.near.get(), &answer) || !readWord(times.far.get(), &took)) {
      std::fprintf(stderr, "raw_event_path: a child ended early\n");
      return 1;
    }
    nanoseconds.push_back(took);
    std::this_thread::sleep_for(quenda::bench::kAddGap);
  }
  // Each child holds the other's ends too, so no end of input would reach them: they are stopped.
  int wait_status = 0;
  (void)source.stop(SIGTERM, std::chrono::seconds(1), &wait_status);
  (void)listener.stop(SIGTERM, std::chrono::seconds(1), &wait_status);
  std::sort(nanoseconds.begin(), nanoseconds.end());
  // The sample at per_mille thousandths of the way up, in microseconds.
  const auto at = [&](size_t per_mille) {
    const size_t index = std::min(nanoseconds.size() - 1, nanoseconds.size() * per_mille / 1000);
    return static_cast<double>(nanoseconds[index]) / 1e3;
  };
  std::printf("%.1f %.1f\n", at(500), at(990));
  return 0;
}
