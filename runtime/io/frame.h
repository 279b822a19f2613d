// Frame headers: encoding and validation. The one place that knows the header layout, and
// the one encoder of a whole frame into a buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/wire_format.h"
#include "quenda/status.h"

namespace quenda::wire {

struct FrameHeader {
  FrameKind kind = FrameKind::kTransaction;
  uint32_t length = 0;  // payload bytes
  uint32_t target = 0;  // transaction: object handle
  uint32_t code = 0;    // transaction: code; reply: status as its bit pattern
  uint32_t flags = 0;   // transaction: flags
};

void encodeFrameHeader(const FrameHeader& header, std::span<uint8_t, kFrameHeaderSize> out);

// Encodes header (its length taken from payload) followed by payload into *frame, reusing its
// storage. kTooLarge, and *frame untouched, when payload exceeds kMaxParcelBytes.
[[nodiscard]] status_t encodeFrame(const FrameHeader& header, std::span<const uint8_t> payload,
                                   std::vector<uint8_t>* frame);
// The same, appended to what *frames holds already: frames that leave in one write.
[[nodiscard]] status_t appendFrame(const FrameHeader& header, std::span<const uint8_t> payload,
                                   std::vector<uint8_t>* frames);

// kBadParcel for a wrong magic, version or kind; kTooLarge for a length over
// kMaxParcelBytes. Writes *header only on success.
[[nodiscard]] status_t decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize> bytes,
                                         FrameHeader* header);

}  // namespace quenda::wire
