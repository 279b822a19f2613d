// A worker's own sending and its answers to requests that follow at once.
#include "runtime/serving/worker_replies.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>

#include "base/wire_format.h"
#include "runtime/io/frame_descriptors.h"
#include "runtime/io/spin_wait.h"
#include "runtime/serving/frame_decoder.h"
#include "runtime/serving/transaction_step.h"

namespace quenda {
namespace {

// The most one follow-up read takes; a larger request is left to the loop.
constexpr size_t kFollowUpReadBytes = 16 * 1024;

// True when fd has bytes; false at end of file or on an error too, which the loop then sees
// for itself.
bool hasBytes(int fd) {
  uint8_t byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// What this worker learned about how soon its clients' next requests come: for spinning,
// and for sleeping while it holds the connection.
thread_local SpinBudget t_follow_up_spin;
thread_local SpinBudget t_follow_up_hold;

// True when fd had bytes within hold, sleeping meanwhile.
bool readableWithin(int fd, std::chrono::microseconds hold) {
  pollfd entry{fd, POLLIN, 0};
  const timespec timeout{0, static_cast<long>(std::chrono::nanoseconds(hold).count())};
  int ready;
  do {
    ready = ::ppoll(&entry, 1, &timeout, nullptr);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && hasBytes(fd);
}

// Waits for the client's next request: first under the one waiting rule (spin_wait.h), then,
// where no spin is allowed, asleep for a while, as a thread of its own would: a client that
// calls in a loop then costs one wake-up per call rather than a hand-over through the loop.
// A hold that saw nothing makes the next ones rarer, as a spin that did not pay does. Without a
// request the connection goes back to the loop.
bool nextRequestCame(int fd) {
  const auto start = std::chrono::steady_clock::now();
  const SpinResult spin = spinUntil(t_follow_up_spin, [fd] { return hasBytes(fd); });
  t_follow_up_spin.record(std::chrono::steady_clock::now() - start, spin);
  if (spin == SpinResult::kReady)
    return true;
  if (t_follow_up_hold.next() == SpinBudget::Nanoseconds::zero())
    return false;
  const auto held_from = std::chrono::steady_clock::now();
  const bool came = readableWithin(fd, defaults::kLongestFollowUpHold);
  t_follow_up_spin.slept();
  t_follow_up_hold.record(std::chrono::steady_clock::now() - held_from,
                          came ? SpinResult::kReady : SpinResult::kDidNotPay);
  return came;
}

}  // namespace

size_t sendWithoutWaiting(int fd, ReplyFrame* reply, size_t from, int* error) {
  size_t done = from;
  while (done < reply->bytes.size()) {
    std::vector<int> numbers;
    if (done == 0) {
      for (const UniqueFd& descriptor : reply->descriptors)
        numbers.push_back(descriptor.get());
    }
    const ssize_t sent =
        sendWithDescriptors(fd, std::span<const uint8_t>(reply->bytes).subspan(done), numbers);
    if (sent < 0) {
      if (error != nullptr)
        *error = errno;
      break;
    }
    if (done == 0)
      reply->descriptors.clear();  // the kernel holds its own references now
    done += static_cast<size_t>(sent);
  }
  return done;
}

void serveFollowUps(const FollowUp& follow, ReplyFrame* reply, size_t* sent, UnreadInput* unread) {
  if (follow.wait == std::chrono::microseconds::zero())
    return;
  // The worker slept in the pool before this job: it may have been moved meanwhile.
  t_follow_up_spin.slept();
  std::vector<uint8_t> input(kFollowUpReadBytes);
  for (int answered = 0; answered < follow.max_requests; ++answered) {
    if (*sent != reply->bytes.size() || (follow.others_waiting && follow.others_waiting()))
      return;
    if (!nextRequestCame(follow.fd))
      return;
    std::vector<UniqueFd> descriptors;
    const Received received = receiveWithDescriptors(follow.fd, input, &descriptors);
    if (received.status == kBadParcel) {
      unread->broken = true;
      return;
    }
    if (received.status != kOk || received.bytes == 0)
      return;  // the end, or an error: the loop reads it again and closes
    std::span<const uint8_t> bytes(input.data(), received.bytes);
    const std::span<const uint8_t> all = bytes;
    // The read began between frames, so descriptors that came with it belong to a frame that
    // begins in it: to this one when it is the whole read.
    FrameDecoder decoder;
    std::optional<Frame> frame;
    const bool one_whole_call =
        decoder.decode(&bytes, &frame) == kOk && frame.has_value() && bytes.empty() &&
        frame->header.kind == wire::FrameKind::kTransaction &&
        frame->header.target == follow.handle && frame->header.code != kInterfaceQueryTransaction &&
        frame->header.code != kTraceTransaction;  // the loop answers it, for every object
    if (!one_whole_call) {
      unread->bytes.assign(all.begin(), all.end());
      unread->descriptors = std::move(descriptors);
      return;
    }
    frame->descriptors = std::move(descriptors);
    answerTransaction(follow.target.get(), follow.caller, frame->header, frame->payload,
                      std::move(frame->descriptors), reply);
    *sent = sendWithoutWaiting(follow.fd, reply);
  }
}

}  // namespace quenda
