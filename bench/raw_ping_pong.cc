// The raw ping-pong child and its client side.
#include "bench/raw_ping_pong.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "bench/sample_stats.h"

namespace quenda::bench {
namespace {

bool readExactly(int fd, uint8_t* at, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, at + done, size - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool writeAll(int fd, const uint8_t* at, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, at + done, size - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The child: async-signal-safe calls only, on buffers made before the fork.
[[noreturn]] void answerUntilClosed(int fd, uint8_t* request, size_t request_size,
                                    const uint8_t* reply, size_t reply_size) {
  while (readExactly(fd, request, request_size) && writeAll(fd, reply, reply_size)) {
  }
  ::_exit(0);
}

}  // namespace

RawPingPong::~RawPingPong() {
  // The child exits once its socket closes; waiting for that keeps its end quiet.
  socket_.reset();
  int ignored;
  (void)child_.wait(&ignored);
}

bool RawPingPong::start(std::vector<uint8_t> request, std::vector<uint8_t> reply,
                        RawPingPong* started) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return false;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  std::vector<uint8_t> child_request(request.size());
  const pid_t pid = ::fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    ours.reset();
    answerUntilClosed(theirs.get(), child_request.data(), child_request.size(), reply.data(),
                      reply.size());
  }
  RawPingPong made;
  made.child_ = ChildProcess(pid);
  made.socket_ = std::move(ours);
  made.request_ = std::move(request);
  made.reply_buffer_.resize(reply.size());
  *started = std::move(made);
  return true;
}

bool RawPingPong::roundTrip() {
  return writeAll(socket_.get(), request_.data(), request_.size()) &&
         readExactly(socket_.get(), reply_buffer_.data(), reply_buffer_.size());
}

double RawPingPong::nanosPerRoundTrip(int batches, int per_batch) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> per_round_trip;
  for (int batch = 0; batch < batches; ++batch) {
    const auto begin = Clock::now();
    for (int i = 0; i < per_batch; ++i) {
      if (!roundTrip())
        return 0;
    }
    const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;
    per_round_trip.push_back(spent.count() / per_batch);
  }
  return median(std::move(per_round_trip));
}

}  // namespace quenda::bench
