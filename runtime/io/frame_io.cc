// Blocking frame I/O over stream sockets; the frame layout is in docs/wire_format.md.
#include "runtime/io/frame_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <climits>

#include "runtime/io/frame_descriptors.h"
#include "runtime/io/spin_wait.h"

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

// True when fd has bytes to read, or end of file, or an error: the next read tells them apart.
bool hasInput(int fd) {
  uint8_t byte;
  const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A reader's own record of its waits: a thread that calls in a loop learns how soon its
// answers come.
thread_local SpinBudget t_reply_wait;

// Waits for input under the one waiting rule (spin_wait.h), then in poll.
status_t waitForInput(int fd, Clock::time_point deadline) {
  const Clock::time_point start = Clock::now();
  const SpinResult spin = spinUntil(t_reply_wait, [fd] { return hasInput(fd); });
  if (spin != SpinResult::kReady) {
    const status_t status = waitFor(fd, POLLIN, deadline);
    t_reply_wait.slept();
    if (status != kOk)
      return status;
  }
  t_reply_wait.record(Clock::now() - start, spin);
  return kOk;
}

// Fills [at, at + size) from fd. Descriptors are taken only while *descriptors_allowed
// (the frame's first byte has not been read yet); it is cleared once a byte has come, and
// descriptors arriving later break the protocol.
status_t receiveExactly(int fd, uint8_t* at, size_t size, Clock::time_point deadline,
                        bool* descriptors_allowed, std::vector<UniqueFd>* descriptors) {
  size_t done = 0;
  while (done < size) {
    const size_t held = descriptors->size();
    const Received got =
        receiveWithDescriptors(fd, std::span<uint8_t>(at + done, size - done), descriptors);
    if (got.status != kOk)
      return got.status;
    if (got.bytes > 0) {
      if (descriptors->size() != held && !*descriptors_allowed)
        return kBadParcel;
      *descriptors_allowed = false;
      done += got.bytes;
      continue;
    }
    if (status_t status = waitForInput(fd, deadline); status != kOk)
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
                    Clock::time_point deadline, std::span<const int> descriptors) {
  if (payload.size() > wire::kMaxParcelBytes || descriptors.size() > wire::kMaxParcelDescriptors)
    return kTooLarge;
  wire::FrameHeader sized = header;
  sized.length = static_cast<uint32_t>(payload.size());
  std::array<uint8_t, wire::kFrameHeaderSize> head;
  wire::encodeFrameHeader(sized, head);

  // Header and payload leave in one gather write; a partial write moves the window on. The
  // descriptors go with the first write that takes any byte.
  std::array<iovec, 2> pieces{
      {{head.data(), head.size()}, {const_cast<uint8_t*>(payload.data()), payload.size()}}};
  size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t sent = sendWithDescriptors(
        fd, std::span<const iovec>(pieces.data() + first, pieces.size() - first), descriptors);
    if (sent < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return kDeadObject;
      if (status_t status = waitFor(fd, POLLOUT, deadline); status != kOk)
        return status;
      continue;
    }
    descriptors = {};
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
                   std::vector<uint8_t>* payload, std::vector<UniqueFd>* descriptors) {
  std::vector<UniqueFd> arrived;
  bool descriptors_allowed = true;
  std::array<uint8_t, wire::kFrameHeaderSize> head;
  if (status_t status =
          receiveExactly(fd, head.data(), head.size(), deadline, &descriptors_allowed, &arrived);
      status != kOk)
    return status;
  wire::FrameHeader decoded;
  if (status_t status = wire::decodeFrameHeader(head, &decoded); status != kOk)
    return status;
  // The length is at most kMaxParcelBytes here, so this allocation is bounded.
  std::vector<uint8_t> bytes(decoded.length);
  if (status_t status =
          receiveExactly(fd, bytes.data(), bytes.size(), deadline, &descriptors_allowed, &arrived);
      status != kOk)
    return status;
  *header = decoded;
  *payload = std::move(bytes);
  if (descriptors != nullptr)
    *descriptors = std::move(arrived);
  return kOk;
}

status_t waitReadable(int fd, Clock::time_point deadline) {
  return waitFor(fd, POLLIN, deadline);
}

}  // namespace quenda
