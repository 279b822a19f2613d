// How the registry daemon answers one transaction frame: it delivers the frame to the object
// at the frame's target handle (only the registry, handle 0, lives in the daemon) as the
// calling peer, and encodes the reply frame (docs/wire_format.md). Pure: no sockets here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "runtime/frame.h"

namespace quenda {

// Appends the reply frame for the transaction (header, payload) sent by caller to *out. The
// reply's code field carries the status; its payload is the reply parcel only when the status
// is 0. An unknown handle answers kNameNotFound; a reply parcel too large for a frame answers
// kTooLarge.
void answerTransaction(IBinder& registry, const CallerIdentity& caller,
                       const wire::FrameHeader& header, std::span<const uint8_t> payload,
                       std::vector<uint8_t>* out);

// Appends a reply frame with this status and payload to *out. REQUIRES: payload is empty
// unless status is kOk, and is at most wire::kMaxParcelBytes.
void appendReplyFrame(status_t status, std::span<const uint8_t> payload, std::vector<uint8_t>* out);

}  // namespace quenda
