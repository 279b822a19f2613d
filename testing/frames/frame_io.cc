// Frames on a bare descriptor: exact-size receives through the frame decoder.
#include "testing/frames/frame_io.h"

#include <algorithm>
#include <array>
#include <optional>

#include "runtime/io/frame_decoder.h"
#include "runtime/io/frame_descriptors.h"

namespace quenda {

// A fresh decoder is used on each call, so no byte past this frame may be read from fd; wanted
// therefore asks only for what is missing, e.g. the header size H first, then, with H bytes
// buffered and a payload of 10, exactly 10 more.
status_t readFrame(int fd, Clock::time_point deadline, wire::FrameHeader* header,
                   std::vector<uint8_t>* payload, std::vector<UniqueFd>* descriptors) {
  FrameDecoder decoder;
  std::optional<Frame> frame;
  std::array<uint8_t, 4096> chunk;
  while (!frame.has_value()) {
    // Never more than the frame still needs: the header first, then its payload.
    const size_t wanted =
        decoder.bufferedBytes() < wire::kFrameHeaderSize
            ? wire::kFrameHeaderSize - decoder.bufferedBytes()
            : wire::kFrameHeaderSize + decoder.expectedPayload() - decoder.bufferedBytes();
    std::vector<UniqueFd> arrived;
    const Received got = receiveWithDescriptors(
        fd, std::span<uint8_t>(chunk.data(), std::min(wanted, chunk.size())), &arrived);
    if (got.status != kOk)
      return got.status;
    // A receive that returns no bytes waits for fd to become readable until deadline, then tries
    // again; an expired deadline ends the read with waitForEvents' status.
    if (got.bytes == 0) {
      if (const status_t status = waitForEvents(fd, POLLIN, deadline); status != kOk)
        return status;
      continue;
    }
    std::span<const uint8_t> input(chunk.data(), got.bytes);
    // decode takes the bytes and any descriptors that came with them, and sets frame only once
    // both header and payload are complete.
    if (const status_t status = decoder.decode(&input, &arrived, &frame); status != kOk)
      return status;
  }
  *header = frame->header;
  *payload = std::move(frame->payload);
  // A null descriptors means the caller does not want them; they are not handed out.
  if (descriptors != nullptr)
    *descriptors = std::move(frame->descriptors);
  return kOk;
}

}  // namespace quenda
