// FrameDecoder: turns the bytes of one connection, as they arrive in pieces of any size, into
// whole frames (docs/wire_format.md). It keeps a partial frame until the rest comes, checks
// each header before it allocates for the payload, and never holds more than one header and
// one payload of at most wire::kMaxParcelBytes. Owned by one connection; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quenda/status.h"
#include "runtime/io/frame.h"

namespace quenda {

struct Frame {
  wire::FrameHeader header;
  std::vector<uint8_t> payload;
};

class FrameDecoder {
 public:
  // Takes bytes from the front of *input, advancing it, until one frame is complete or the
  // input is used up. kOk with *frame set when a frame completed (the rest of *input is
  // left for the next call); kOk with *frame empty when more bytes are needed. A bad header
  // gives its status (kBadParcel, kTooLarge) and spends the decoder: every later call fails
  // the same way, since nothing after a bad header can be trusted.
  [[nodiscard]] status_t decode(std::span<const uint8_t>* input, std::optional<Frame>* frame);

  // Bytes held for the frame in progress.
  size_t bufferedBytes() const { return header_filled_ + payload_.size(); }
  // Bytes reserved for the frame in progress; never more than one header and one payload.
  size_t reservedBytes() const { return wire::kFrameHeaderSize + payload_.capacity(); }

 private:
  void appendPayload(std::span<const uint8_t> bytes);

  uint8_t header_bytes_[wire::kFrameHeaderSize] = {};
  size_t header_filled_ = 0;
  std::optional<wire::FrameHeader> header_;
  std::vector<uint8_t> payload_;
  status_t failure_ = kOk;
};

}  // namespace quenda
