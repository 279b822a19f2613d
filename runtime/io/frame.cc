// Frame header encoding; the layout is in docs/wire_format.md.
#include "runtime/io/frame.h"

#include <algorithm>

namespace quenda::wire {
namespace {

// Writes and reads the fixed frame header as little-endian fields: magic (32 bits), version and
// kind (16 bits each), then length, target, code and flags (32 bits each) at offsets 8, 12, 16 and
// 20. encodeFrame clears the buffer and hands off to appendFrame, which sets the length from the
// payload, grows the vector, writes the header in place and copies the payload after it.
// decodeFrameHeader checks magic, version, kind and length before it fills the header.
void putU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void putU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
uint32_t getU32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
uint16_t getU16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

void encodeFrameHeader(const FrameHeader& header, std::span<uint8_t, kFrameHeaderSize> out) {
  uint8_t* at = out.data();
  putU32(at, kMagic);
  putU16(at + 4, kVersion);
  putU16(at + 6, static_cast<uint16_t>(header.kind));
  putU32(at + 8, header.length);
  putU32(at + 12, header.target);
  putU32(at + 16, header.code);
  putU32(at + 20, header.flags);
}

status_t encodeFrame(const FrameHeader& header, std::span<const uint8_t> payload,
                     std::vector<uint8_t>* frame) {
  // The size is checked here as well so that the buffer is cleared only when the append will
  // succeed, leaving *frame untouched on kTooLarge.
  if (payload.size() > kMaxParcelBytes)
    return kTooLarge;
  frame->clear();
  return appendFrame(header, payload, frame);
}

status_t appendFrame(const FrameHeader& header, std::span<const uint8_t> payload,
                     std::vector<uint8_t>* frames) {
  if (payload.size() > kMaxParcelBytes)
    return kTooLarge;
  FrameHeader sized = header;
  // The caller's length is ignored; the header always carries the payload's actual size.
  sized.length = static_cast<uint32_t>(payload.size());
  const size_t at = frames->size();
  frames->resize(at + kFrameHeaderSize + payload.size());
  encodeFrameHeader(sized,
                    std::span<uint8_t, kFrameHeaderSize>(frames->data() + at, kFrameHeaderSize));
  std::copy(payload.begin(), payload.end(), frames->begin() + at + kFrameHeaderSize);
  return kOk;
}

status_t decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize> bytes, FrameHeader* header) {
  const uint8_t* at = bytes.data();
  if (getU32(at) != kMagic || getU16(at + 4) != kVersion)
    return kBadParcel;
  const uint16_t kind = getU16(at + 6);
  if (kind != static_cast<uint16_t>(FrameKind::kTransaction) &&
      kind != static_cast<uint16_t>(FrameKind::kReply)) {
    return kBadParcel;
  }
  const uint32_t length = getU32(at + 8);
  // This is rejected before any payload is allocated, so a peer cannot make the decoder reserve
  // more than kMaxParcelBytes.
  if (length > kMaxParcelBytes)
    return kTooLarge;
  header->kind = static_cast<FrameKind>(kind);
  header->length = length;
  header->target = getU32(at + 12);
  header->code = getU32(at + 16);
  header->flags = getU32(at + 20);
  return kOk;
}

}  // namespace quenda::wire
