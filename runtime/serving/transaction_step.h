// The steps of answering one transaction frame, written once for every process that serves:
// deliver the frame's parcel to the target object as the calling peer, and encode the reply
// frame (docs/wire_format.md). Pure: no sockets here; safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"
#include "runtime/io/frame_decoder.h"
#include "runtime/io/frame_stream.h"

namespace quenda {

// Replaces *out with the reply frame for status and payload. The payload goes out only with
// kOk; a payload over the frame limit answers kTooLarge instead.
void encodeReplyFrame(status_t status, std::span<const uint8_t> payload, std::vector<uint8_t>* out);

// (ReplyFrame, a reply ready to go, is in frame_stream.h: the stream sends it.)

// Runs the transaction request (its payload and the descriptors that came with it, which the
// data parcel then owns, without a copy) on target with caller as the calling identity, and
// replaces *out with its reply frame, in the storage *out already has. A null target (an unknown
// handle) answers kNameNotFound, closing the descriptors. A failed reply carries none. A one-way
// transaction (kFlagOneway) leaves out->bytes empty: it is answered with nothing, whatever its
// status. One with a flag this release does not know is not run: kBadValue.
void answerTransaction(IBinder* target, const CallerIdentity& caller, Frame&& request,
                       ReplyFrame* out);

}  // namespace quenda
