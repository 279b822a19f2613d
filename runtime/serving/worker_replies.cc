// A worker's own sending and its answers to requests that follow at once.
#include "runtime/serving/worker_replies.h"

#include <errno.h>
#include <sched.h>
#include <sys/socket.h>

#include <optional>

#include "base/wire_format.h"
#include "runtime/serving/frame_decoder.h"
#include "runtime/serving/transaction_step.h"

namespace quenda {
namespace {

// The most one follow-up read takes; a larger request is left to the loop.
constexpr size_t kFollowUpReadBytes = 16 * 1024;

// Waits up to wait for fd to have bytes, keeping the CPU and yielding it to whoever is
// runnable rather than sleeping: with client and worker on one CPU the yield runs the client
// first, and a CPU that never idles between the two spares each round trip a wake-up from
// halt (tens of microseconds on virtual machines). True when bytes are there; false at the
// end of the wait, at end of file or on an error, which the loop then sees for itself.
bool readableWithin(int fd, std::chrono::microseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    uint8_t byte;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
      return true;
    if (peeked == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return false;
    if (std::chrono::steady_clock::now() >= until)
      return false;
    ::sched_yield();
  }
}

}  // namespace

size_t sendWithoutWaiting(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR)
      continue;
    break;
  }
  return done;
}

void serveFollowUps(const FollowUp& follow, std::vector<uint8_t>* reply, size_t* sent,
                    std::vector<uint8_t>* unread) {
  std::vector<uint8_t> input(kFollowUpReadBytes);
  for (int answered = 0; answered < follow.max_requests; ++answered) {
    if (*sent != reply->size() || (follow.others_waiting && follow.others_waiting()))
      return;
    if (!readableWithin(follow.fd, follow.wait))
      return;
    ssize_t received;
    do {
      received = ::recv(follow.fd, input.data(), input.size(), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
      return;  // the end, or an error: the loop reads it again and closes
    std::span<const uint8_t> bytes(input.data(), static_cast<size_t>(received));
    const std::span<const uint8_t> all = bytes;
    FrameDecoder decoder;
    std::optional<Frame> frame;
    const bool one_whole_call =
        decoder.decode(&bytes, &frame) == kOk && frame.has_value() && bytes.empty() &&
        frame->header.kind == wire::FrameKind::kTransaction &&
        frame->header.target == follow.handle && frame->header.code != kInterfaceQueryTransaction;
    if (!one_whole_call) {
      unread->assign(all.begin(), all.end());
      return;
    }
    answerTransaction(follow.target.get(), follow.caller, frame->header, frame->payload, reply);
    *sent = sendWithoutWaiting(follow.fd, *reply);
  }
}

}  // namespace quenda
