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

#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"

namespace quenda {

// Sends what the socket takes now, without waiting, and gives the count sent; the loop sends
// the rest, and finds out about a failed socket itself.
size_t sendWithoutWaiting(int fd, std::span<const uint8_t> bytes);

struct FollowUp {
  int fd = -1;          // the client's socket
  sp<IBinder> target;   // the object the first request went to
  uint32_t handle = 0;  // its handle on the wire
  CallerIdentity caller;
  // How long to wait for the next request once a reply is out, and how many to answer here.
  std::chrono::microseconds wait{50};
  int max_requests = 64;
  // True when other requests wait for a worker: this one then stops waiting for more.
  std::function<bool()> others_waiting;
};

// Once *reply has gone out whole (*sent == reply->size()), waits up to follow.wait for the
// client's next request and answers it here when it is one whole transaction to the same
// object (not a descriptor query), again and again. Returns with *reply and *sent for the
// last reply made (sent as far as the socket took it), and in *unread whatever it read but did
// not answer (part of a frame, more than one frame, another object), which the loop must
// decode before anything else the client sends. Frames still alternate: nothing is read
// before the previous reply is out.
void serveFollowUps(const FollowUp& follow, std::vector<uint8_t>* reply, size_t* sent,
                    std::vector<uint8_t>* unread);

}  // namespace quenda
