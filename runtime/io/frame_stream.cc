// FrameStream: bounded reads through the frame decoder, whole-frame writes, and the waiting
// rule for input. The frame layout is in docs/wire_format.md.
#include "runtime/io/frame_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace quenda {
namespace {

// Output storage up to this size stays with the stream for its next frame.
constexpr size_t kRetainedBytes = 4096;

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

void releaseStorage(std::vector<uint8_t>* bytes) {
  if (bytes->capacity() > kRetainedBytes)
    *bytes = std::vector<uint8_t>();
  else
    bytes->clear();
}

}  // namespace

status_t waitForEvents(int fd, short events, Clock::time_point deadline) {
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

FrameStream::FrameStream(UniqueFd socket, size_t descriptor_limit)
    : socket_(std::move(socket)), descriptor_limit_(descriptor_limit) {}

status_t FrameStream::fail(status_t status, StreamFailure kind) {
  failure_ = status;
  failure_kind_ = kind;
  held_ = {};
  held_from_ = 0;
  held_descriptors_.clear();
  handed_back_.reset();
  return status;
}

bool FrameStream::holdsInput() const {
  return handed_back_ != nullptr || held_from_ < held_.size() || !held_descriptors_.empty();
}

status_t FrameStream::decode(std::span<const uint8_t>* input, std::vector<UniqueFd>* descriptors,
                             std::optional<Frame>* frame) {
  if (const status_t status = decoder_.decode(input, descriptors, frame); status != kOk)
    return fail(status, StreamFailure::kBadFrame);
  return kOk;
}

status_t FrameStream::receive(std::optional<Frame>* frame) {
  frame->reset();
  if (failure_ != kOk)
    return failure_;
  if (handed_back_ != nullptr) {
    *frame = std::move(*handed_back_);
    handed_back_.reset();
    return kOk;
  }
  if (held_from_ < held_.size() || !held_descriptors_.empty()) {
    std::span<const uint8_t> rest = std::span<const uint8_t>(held_).subspan(held_from_);
    const size_t before = rest.size();
    if (const status_t status = decode(&rest, &held_descriptors_, frame); status != kOk)
      return status;
    held_from_ += before - rest.size();
    if (held_from_ == held_.size() && held_descriptors_.empty()) {
      releaseStorage(&held_);
      held_from_ = 0;
    }
    if (frame->has_value())
      return kOk;
  }

  std::array<uint8_t, kStreamReadBytes> chunk;
  std::vector<UniqueFd> descriptors;
  size_t bytes = 0;
  if (const status_t status = receiveFromSocket(chunk, &descriptors, &bytes); status != kOk)
    return status;
  if (bytes == 0)
    return kOk;
  std::span<const uint8_t> input(chunk.data(), bytes);
  if (const status_t status = decode(&input, &descriptors, frame); status != kOk)
    return status;
  // A client that sent more than one frame waits for this one's answer before the rest is
  // looked at; the rest keeps the descriptors that came with it, a later frame's.
  if (!input.empty() || !descriptors.empty()) {
    held_.assign(input.begin(), input.end());
    held_from_ = 0;
    held_descriptors_ = std::move(descriptors);
  }
  return kOk;
}

status_t FrameStream::receiveFromSocket(std::span<uint8_t> chunk,
                                        std::vector<UniqueFd>* descriptors, size_t* bytes,
                                        ReceiveWait wait) {
  const Received got = receiveWithDescriptors(socket_.get(), chunk, descriptors, wait);
  if (got.status == kBadParcel)
    return fail(kBadParcel, StreamFailure::kTooManyDescriptors);
  if (got.status != kOk)
    return fail(kDeadObject, StreamFailure::kClosed);
  if (descriptors->size() > descriptor_limit_)
    return fail(kBadParcel, StreamFailure::kUnwantedDescriptors);
  *bytes = got.bytes;
  return kOk;
}

bool FrameStream::pull(ReceiveWait wait) {
  if (failure_ != kOk || holdsInput())
    return true;
  std::array<uint8_t, kStreamReadBytes> chunk;
  std::vector<UniqueFd> descriptors;
  size_t bytes = 0;
  if (receiveFromSocket(chunk, &descriptors, &bytes, wait) != kOk)
    return true;  // the failure is the stream's now, for receive() to report
  if (bytes == 0)
    return false;
  held_.assign(chunk.data(), chunk.data() + bytes);
  held_from_ = 0;
  held_descriptors_ = std::move(descriptors);
  return true;
}

void FrameStream::handBack(Frame frame) {
  handed_back_ = std::make_unique<Frame>(std::move(frame));
}

status_t FrameStream::awaitInput(SpinBudget& budget, Clock::time_point deadline, SpinBudget* hold) {
  if (holdsInput())
    return kOk;
  const Clock::time_point start = Clock::now();
  // A look receives what is there: when it pays, the receive it would have led to is done.
  const SpinResult spin = spinUntil(budget, [this] { return pull(); });
  status_t status = kOk;
  if (spin != SpinResult::kReady) {
    const bool may_sleep = hold == nullptr || hold->next() != SpinBudget::Nanoseconds::zero();
    const Clock::time_point slept_from = Clock::now();
    status = sleepForInput(may_sleep ? deadline : slept_from);
    if (may_sleep && deadline > slept_from && hold != nullptr) {
      hold->record(Clock::now() - slept_from,
                   status == kOk ? SpinResult::kReady : SpinResult::kDidNotPay);
    }
  }
  budget.record(Clock::now() - start, spin);
  return status;
}

status_t FrameStream::sleepForInput(Clock::time_point deadline) {
  // Asleep in the receive for as long as its timeout ends by the deadline; poll for the rest.
  while (receive_timeout_ > std::chrono::microseconds::zero() &&
         (deadline == kNoDeadline || deadline - Clock::now() >= receive_timeout_)) {
    if (pull(ReceiveWait::kUntilTimeout))
      return kOk;
  }
  return waitForEvents(socket_.get(), POLLIN, deadline);
}

status_t FrameStream::sleepInReceive(std::chrono::microseconds bound) {
  if (receive_timeout_ > std::chrono::microseconds::zero() || bound <= bound.zero())
    return kOk;
  const timeval timeout{.tv_sec = static_cast<time_t>(bound.count() / 1'000'000),
                        .tv_usec = static_cast<suseconds_t>(bound.count() % 1'000'000)};
  if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)
    return -errno;
  const int flags = ::fcntl(socket_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return -errno;
  receive_timeout_ = bound;
  return kOk;
}

status_t FrameStream::readFrame(SpinBudget& budget, Clock::time_point deadline, Frame* frame) {
  if (failure_ != kOk)
    return failure_;
  std::optional<Frame> got;
  for (;;) {
    // Waits before it reads: a reply is seldom there the moment its request went out, and a
    // read that finds nothing costs a system call per call. Input the stream holds ends the
    // wait at once.
    if (const status_t status = awaitInput(budget, deadline); status != kOk)
      return status;
    if (const status_t status = receive(&got); status != kOk)
      return status;
    if (got.has_value()) {
      *frame = std::move(*got);
      return kOk;
    }
  }
}

void FrameStream::queue(ReplyFrame reply) {
  output_ = std::move(reply);
  sent_ = 0;
}

ReplyFrame& FrameStream::nextOutput() {
  output_.bytes.clear();
  output_.descriptors.clear();
  output_.request_descriptors.clear();
  decoder_.reuse(std::move(output_.request_payload));
  sent_ = 0;
  return output_;
}

FrameStream::Flush FrameStream::flush() {
  while (sent_ < output_.bytes.size()) {
    std::array<int, wire::kMaxParcelDescriptors> numbers;
    size_t count = 0;
    if (sent_ == 0) {
      for (const UniqueFd& descriptor : output_.descriptors)
        numbers[count++] = descriptor.get();
    }
    const ssize_t sent =
        sendWithDescriptors(socket_.get(), std::span<const uint8_t>(output_.bytes).subspan(sent_),
                            std::span<const int>(numbers.data(), count));
    if (sent < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? Flush::kFull : Flush::kFailed;
    if (sent_ == 0)
      output_.descriptors.clear();  // the kernel holds its own references now
    sent_ += static_cast<size_t>(sent);
  }
  releaseStorage(&output_.bytes);
  output_.descriptors.clear();
  output_.request_descriptors.clear();
  decoder_.reuse(std::move(output_.request_payload));
  sent_ = 0;
  return Flush::kDone;
}

status_t FrameStream::writeFrame(const wire::FrameHeader& header, std::span<const uint8_t> payload,
                                 std::span<const int> descriptors, Clock::time_point deadline,
                                 bool* nothing_sent) {
  return writeWholeFrame(socket_.get(), header, payload, descriptors, deadline, nothing_sent);
}

status_t writeWholeFrame(int fd, const wire::FrameHeader& header, std::span<const uint8_t> payload,
                         std::span<const int> descriptors, Clock::time_point deadline,
                         bool* nothing_sent) {
  if (nothing_sent != nullptr)
    *nothing_sent = true;
  if (payload.size() > wire::kMaxParcelBytes || descriptors.size() > wire::kMaxParcelDescriptors)
    return kTooLarge;
  wire::FrameHeader sized = header;
  sized.length = static_cast<uint32_t>(payload.size());
  std::array<uint8_t, wire::kFrameHeaderSize> head;
  wire::encodeFrameHeader(sized, head);
  // Header and payload leave in one gather write.
  std::array<iovec, 2> pieces{
      {{head.data(), head.size()}, {const_cast<uint8_t*>(payload.data()), payload.size()}}};
  return writeWhole(fd, pieces, descriptors, deadline, nothing_sent);
}

status_t FrameStream::writeFrames(std::span<const uint8_t> frames, std::span<const int> descriptors,
                                  Clock::time_point deadline, bool* nothing_sent) {
  if (nothing_sent != nullptr)
    *nothing_sent = true;
  if (descriptors.size() > wire::kMaxParcelDescriptors)
    return kTooLarge;
  std::array<iovec, 1> pieces{{{const_cast<uint8_t*>(frames.data()), frames.size()}}};
  return writeWhole(socket_.get(), pieces, descriptors, deadline, nothing_sent);
}

status_t writeWhole(int fd, std::span<iovec> pieces, std::span<const int> descriptors,
                    Clock::time_point deadline, bool* nothing_sent) {
  if (nothing_sent != nullptr)
    *nothing_sent = true;
  // A partial write moves the window on. The descriptors go with the first write that takes
  // any byte.
  size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t sent = sendWithDescriptors(fd, pieces.subspan(first), descriptors);
    if (sent < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return kDeadObject;
      if (status_t status = waitForEvents(fd, POLLOUT, deadline); status != kOk)
        return status;
      continue;
    }
    descriptors = {};
    if (nothing_sent != nullptr && sent > 0)
      *nothing_sent = false;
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

}  // namespace quenda
