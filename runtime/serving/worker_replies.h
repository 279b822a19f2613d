// What a worker does on the connection of the request it answered, without the loop thread:
// send the reply as far as the socket takes it, and answer the same client's next requests
// when they follow at once. A client that calls in a loop then costs no hand-over between the
// loop thread and a worker per call, which on a busy or single CPU is most of a round trip.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/defaults.h"
#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "runtime/serving/transaction_step.h"

namespace quenda {

// Sends what the socket takes now of reply, from byte `from` on, without waiting, and gives
// the count sent in all; the descriptors go with the first byte and are closed here once
// they have. When it stops short, *error (if given) holds the errno of the send that failed.
// The loop sends the rest, and finds out about a failed socket itself.
size_t sendWithoutWaiting(int fd, ReplyFrame* reply, size_t from = 0, int* error = nullptr);

struct FollowUp {
  int fd = -1;          // the client's socket
  sp<IBinder> target;   // the object the first request went to
  uint32_t handle = 0;  // its handle on the wire
  CallerIdentity caller;
  // Whether to wait for the next request once a reply is out (zero: never; otherwise the
  // waiting rule of spin_wait.h decides how long), and how many to answer here.
  std::chrono::microseconds wait = defaults::kLongestSpin;
  int max_requests = 64;
  // True when other requests wait for a worker: this one then stops waiting for more.
  std::function<bool()> others_waiting;
};

// What a worker read after its last reply but did not answer: the client's next input, with
// the descriptors that came with it, which the loop decodes before anything else the client
// sends. broken: the client broke the protocol; the loop closes the connection.
struct UnreadInput {
  std::vector<uint8_t> bytes;
  std::vector<UniqueFd> descriptors;
  bool broken = false;
};

// Once *reply has gone out whole (*sent == reply->bytes.size()), waits while the waiting rule
// allows for the client's next request and answers it here when it is one whole transaction
// to the same object (not a descriptor query), again and again. Returns with *reply and *sent
// for the last reply made (sent as far as the socket took it), and in *unread whatever it
// read but did not answer (part of a frame, more than one frame, another object). Frames
// still alternate: nothing is read before the previous reply is out.
void serveFollowUps(const FollowUp& follow, ReplyFrame* reply, size_t* sent, UnreadInput* unread);

}  // namespace quenda
