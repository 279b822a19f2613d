// Fuzzes frame header validation: any 24 bytes either decode to a header within the limits
// or are refused; a decoded header encodes back to the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/io/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenda::wire;
  if (size < kFrameHeaderSize)
    return 0;
  std::span<const uint8_t, kFrameHeaderSize> bytes(data, kFrameHeaderSize);
  FrameHeader header;
  if (decodeFrameHeader(bytes, &header) != quenda::kOk)
    return 0;
  if (header.length > kMaxParcelBytes)
    __builtin_trap();
  std::array<uint8_t, kFrameHeaderSize> again{};
  encodeFrameHeader(header, again);
  if (std::memcmp(again.data(), data, kFrameHeaderSize) != 0)
    __builtin_trap();
  return 0;
}
