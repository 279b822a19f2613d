// Blocking frame I/O on a connected stream socket: one whole frame (header, payload and the
// descriptors attached to it) in or out, bounded by a deadline. Works on blocking and
// non-blocking descriptors alike (every send and receive is MSG_DONTWAIT, waits are poll),
// never raises SIGPIPE, and checks a frame's header before it allocates the payload.
// Stateless; safe on any thread, but one descriptor must not be read (or written) by two
// threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"

namespace quenda {

using Clock = std::chrono::steady_clock;
// The deadline that never passes.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Encodes header (its length taken from payload) followed by payload into *frame, for
// callers that buffer their own output. kTooLarge when payload exceeds kMaxParcelBytes.
[[nodiscard]] status_t encodeFrame(const wire::FrameHeader& header,
                                   std::span<const uint8_t> payload, std::vector<uint8_t>* frame);

// Writes header (its length taken from payload) and payload, with descriptors attached to the
// frame's first byte. kTooLarge (nothing written) when payload exceeds kMaxParcelBytes or
// there are more than kMaxParcelDescriptors descriptors; kDeadObject when the peer has gone
// or the socket failed; kTimedOut when the deadline passed first. After a failure part of
// the frame may have gone out, so the connection is no longer usable.
[[nodiscard]] status_t writeFrame(int fd, const wire::FrameHeader& header,
                                  std::span<const uint8_t> payload, Clock::time_point deadline,
                                  std::span<const int> descriptors = {});

// Reads one whole frame, and the descriptors that came with its first byte into
// *descriptors (closed instead when descriptors is null). kDeadObject when the peer closed
// (between frames or inside one) or the socket failed; kTimedOut when the deadline passed
// first; kBadParcel or kTooLarge (from decodeFrameHeader) for a header that is not a valid
// frame, in which case no payload was read; kBadParcel too when descriptors came with any
// later byte of the frame or were cut short. Nothing read past the frame's end. Writes
// *header, *payload and *descriptors only on success; on a failure every descriptor received
// is closed.
[[nodiscard]] status_t readFrame(int fd, Clock::time_point deadline, wire::FrameHeader* header,
                                 std::vector<uint8_t>* payload,
                                 std::vector<UniqueFd>* descriptors = nullptr);

// Waits until fd has bytes to read, or end of file, or an error (kOk in all three cases:
// the next read tells them apart); kTimedOut when the deadline passed first.
[[nodiscard]] status_t waitReadable(int fd, Clock::time_point deadline);

}  // namespace quenda
