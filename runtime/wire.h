// Constants of the quenda wire format; docs/wire_format.md describes every field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenda::wire {

inline constexpr uint32_t kMagic = 0x41444E51;  // the bytes "QNDA"
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kFrameHeaderSize = 24;
// The largest parcel a frame may carry: a peer can make us allocate at most this much for
// one frame.
inline constexpr size_t kMaxParcelBytes = size_t{1} << 20;

enum class FrameKind : uint16_t {
  kTransaction = 1,
  kReply = 2,
};

// The registry object's handle at the registry's endpoint; published objects count from 1.
inline constexpr uint32_t kRegistryHandle = 0;

// The longest endpoint text: the size of sun_path less its terminator.
inline constexpr size_t kMaxEndpointLength = 107;

}  // namespace quenda::wire
