// Frames on a bare descriptor, for a peer that keeps no FrameStream: tests, benchmarks and
// stand-in peers that speak the protocol by hand. Whole frames in or out, bounded by a
// deadline, never past a frame's end (the next frame stays in the socket for whoever reads
// it), waiting in poll only. The runtime itself reads and writes through FrameStream; a frame
// to buffer is wire::encodeFrame's (runtime/io/frame.h).
// Stateless; one descriptor must not be read (or written) by two threads at once.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"
#include "runtime/io/frame_stream.h"

namespace quenda {

// Writes header (its length taken from payload) and payload, with descriptors attached to the
// frame's first byte: writeWholeFrame.
[[nodiscard]] inline status_t writeFrame(int fd, const wire::FrameHeader& header,
                                         std::span<const uint8_t> payload,
                                         Clock::time_point deadline,
                                         std::span<const int> descriptors = {}) {
  return writeWholeFrame(fd, header, payload, descriptors, deadline);
}

// Reads one whole frame, and the descriptors that came with its first byte into
// *descriptors (closed instead when descriptors is null). kDeadObject when the peer closed
// (between frames or inside one) or the socket failed; kTimedOut when the deadline passed
// first; kBadParcel or kTooLarge for a header that is not a valid frame, in which case no
// payload was read; kBadParcel too when descriptors came with any later byte of the frame or
// were cut short. Nothing read past the frame's end. Writes *header, *payload and
// *descriptors only on success; on a failure every descriptor received is closed.
[[nodiscard]] status_t readFrame(int fd, Clock::time_point deadline, wire::FrameHeader* header,
                                 std::vector<uint8_t>* payload,
                                 std::vector<UniqueFd>* descriptors = nullptr);

// Waits until fd has bytes to read, or end of file, or an error (kOk in all three cases:
// the next read tells them apart); kTimedOut when the deadline passed first.
[[nodiscard]] inline status_t waitReadable(int fd, Clock::time_point deadline) {
  return waitForEvents(fd, POLLIN, deadline);
}

}  // namespace quenda
