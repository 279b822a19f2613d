// Blocking frame I/O over stream sockets; the frame layout is in docs/wire_format.md.
#include "runtime/io/frame_io.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <climits>

namespace quenda {
namespace {

// Milliseconds for poll: -1 for no deadline, 0 once it has passed, rounded up so that a
// wait never ends before the deadline.
int pollTimeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline)
    return -1;
  const auto now = Clock::now();
  if (deadline <= now)
    return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

// How long a reader keeps the CPU, yielding it to whoever is runnable, before it sleeps in
// poll. A small transaction's answer mostly comes back sooner: with the peer on another CPU,
// a reader already asleep costs that CPU a second wake-up per round trip (tens of
// microseconds on virtual machines), which a reader still running avoids. With one CPU the
// yield simply runs the peer first.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// kOk when fd became ready for events (or reports an error or hang-up), else kTimedOut.
status_t waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int timeout = pollTimeout(deadline);
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0)
      return kOk;
    if (ready == 0) {
      if (timeout != 0 && Clock::now() < deadline)
        continue;  // poll may wake a little early; the deadline is the contract
      return kTimedOut;
    }
    if (errno != EINTR)
      return kDeadObject;
  }
}

status_t receiveExactly(int fd, uint8_t* at, size_t size, Clock::time_point deadline) {
  size_t done = 0;
  Clock::time_point spin_until;  // set at the first wait
  while (done < size) {
    const ssize_t got = ::recv(fd, at + done, size - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (got == 0)
      return kDeadObject;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return kDeadObject;
    if (spin_until == Clock::time_point())
      spin_until = std::min(Clock::now() + kSpinBeforeSleep, deadline);
    if (Clock::now() < spin_until) {
      ::sched_yield();
      continue;
    }
    if (status_t status = waitFor(fd, POLLIN, deadline); status != kOk)
      return status;
  }
  return kOk;
}

}  // namespace

status_t encodeFrame(const wire::FrameHeader& header, std::span<const uint8_t> payload,
                     std::vector<uint8_t>* frame) {
  if (payload.size() > wire::kMaxParcelBytes)
    return kTooLarge;
  wire::FrameHeader sized = header;
  sized.length = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> bytes(wire::kFrameHeaderSize + payload.size());
  wire::encodeFrameHeader(
      sized, std::span<uint8_t, wire::kFrameHeaderSize>(bytes.data(), wire::kFrameHeaderSize));
  std::copy(payload.begin(), payload.end(), bytes.begin() + wire::kFrameHeaderSize);
  *frame = std::move(bytes);
  return kOk;
}

status_t writeFrame(int fd, const wire::FrameHeader& header, std::span<const uint8_t> payload,
                    Clock::time_point deadline) {
  if (payload.size() > wire::kMaxParcelBytes)
    return kTooLarge;
  wire::FrameHeader sized = header;
  sized.length = static_cast<uint32_t>(payload.size());
  std::array<uint8_t, wire::kFrameHeaderSize> head;
  wire::encodeFrameHeader(sized, head);

  // Header and payload leave in one gather write; a partial write moves the window on.
  std::array<iovec, 2> pieces{
      {{head.data(), head.size()}, {const_cast<uint8_t*>(payload.data()), payload.size()}}};
  size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = pieces.data() + first;
    message.msg_iovlen = pieces.size() - first;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return kDeadObject;
      if (status_t status = waitFor(fd, POLLOUT, deadline); status != kOk)
        return status;
      continue;
    }
    size_t left = static_cast<size_t>(sent);
    while (left > 0 && first < pieces.size()) {
      const size_t step = std::min(left, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + step;
      pieces[first].iov_len -= step;
      left -= step;
      if (pieces[first].iov_len == 0)
        ++first;
    }
  }
  return kOk;
}

status_t readFrame(int fd, Clock::time_point deadline, wire::FrameHeader* header,
                   std::vector<uint8_t>* payload) {
  std::array<uint8_t, wire::kFrameHeaderSize> head;
  if (status_t status = receiveExactly(fd, head.data(), head.size(), deadline); status != kOk)
    return status;
  wire::FrameHeader decoded;
  if (status_t status = wire::decodeFrameHeader(head, &decoded); status != kOk)
    return status;
  // The length is at most kMaxParcelBytes here, so this allocation is bounded.
  std::vector<uint8_t> bytes(decoded.length);
  if (status_t status = receiveExactly(fd, bytes.data(), bytes.size(), deadline); status != kOk)
    return status;
  *header = decoded;
  *payload = std::move(bytes);
  return kOk;
}

status_t waitReadable(int fd, Clock::time_point deadline) {
  return waitFor(fd, POLLIN, deadline);
}

}  // namespace quenda
