// The raw ping-pong child and its client side.
#include "bench/raw_ping_pong.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "bench/blocking_wire.h"
#include "bench/sample_stats.h"

namespace quenda::bench {
namespace {

// Control space for one descriptor, aligned for cmsghdr.
union OneDescriptor {
  cmsghdr align;
  uint8_t bytes[CMSG_SPACE(sizeof(int))];
};

// Sends size bytes from at in one call with descriptor attached (none when it is -1); a short
// send is a failure (the frames here are far below a socket's buffer).
bool sendWithDescriptor(int fd, const uint8_t* at, size_t size, int descriptor) {
  iovec piece{const_cast<uint8_t*>(at), size};
  OneDescriptor control{};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  if (descriptor >= 0) {
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

// Reads size bytes into at, the first receive taking the descriptor that came with them
// (close-on-exec) into *descriptor; -1 there when none came.
bool receiveWithDescriptor(int fd, uint8_t* at, size_t size, int* descriptor) {
  iovec piece{at, size};
  OneDescriptor control{};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  ssize_t got;
  do {
    got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  *descriptor = -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (got > 0 && header != nullptr && header->cmsg_type == SCM_RIGHTS)
    std::memcpy(descriptor, CMSG_DATA(header), sizeof(int));
  if (got <= 0)
    return false;
  return readExactly(fd, at + got, size - static_cast<size_t>(got));
}

// The child: async-signal-safe calls only, on buffers made before the fork.
[[noreturn]] void answerUntilClosed(int fd, uint8_t* request, size_t request_size,
                                    const uint8_t* reply, size_t reply_size) {
  while (readExactly(fd, request, request_size) && writeAll(fd, reply, reply_size)) {
  }
  ::_exit(0);
}

// The same by messages, sending back the descriptor each request carried, then closing it;
// with_descriptor false: the requests carry none.
[[noreturn]] void answerByMessagesUntilClosed(int fd, uint8_t* request, size_t request_size,
                                              const uint8_t* reply, size_t reply_size,
                                              bool with_descriptor) {
  int received = -1;
  while (receiveWithDescriptor(fd, request, request_size, &received) &&
         (received >= 0) == with_descriptor &&
         sendWithDescriptor(fd, reply, reply_size, received)) {
    if (received >= 0)
      ::close(received);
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
  return startChild(std::move(request), std::move(reply), Calls::kReadWrite, UniqueFd(), started);
}

bool RawPingPong::startWithMessages(std::vector<uint8_t> request, std::vector<uint8_t> reply,
                                    RawPingPong* started) {
  return startChild(std::move(request), std::move(reply), Calls::kMessages, UniqueFd(), started);
}

bool RawPingPong::startWithDescriptor(std::vector<uint8_t> request, std::vector<uint8_t> reply,
                                      UniqueFd descriptor, RawPingPong* started) {
  if (!descriptor.valid())
    return false;
  return startChild(std::move(request), std::move(reply), Calls::kMessages, std::move(descriptor),
                    started);
}

bool RawPingPong::startChild(std::vector<uint8_t> request, std::vector<uint8_t> reply, Calls calls,
                             UniqueFd descriptor, RawPingPong* started) {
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
    if (calls == Calls::kMessages) {
      answerByMessagesUntilClosed(theirs.get(), child_request.data(), child_request.size(),
                                  reply.data(), reply.size(), descriptor.valid());
    }
    answerUntilClosed(theirs.get(), child_request.data(), child_request.size(), reply.data(),
                      reply.size());
  }
  RawPingPong made;
  made.child_ = ChildProcess(pid);
  made.socket_ = std::move(ours);
  made.calls_ = calls;
  made.descriptor_ = std::move(descriptor);
  made.request_ = std::move(request);
  made.reply_buffer_.resize(reply.size());
  *started = std::move(made);
  return true;
}

bool RawPingPong::roundTrip() {
  if (calls_ == Calls::kMessages) {
    int received = -1;
    const bool answered =
        sendWithDescriptor(socket_.get(), request_.data(), request_.size(), descriptor_.get()) &&
        receiveWithDescriptor(socket_.get(), reply_buffer_.data(), reply_buffer_.size(), &received);
    const UniqueFd returned(received);  // closed here, as a caller drops what it was given
    return answered && returned.valid() == descriptor_.valid();
  }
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
