// The numbers of the quenda wire format, each stated once with the reason for its value.
// docs/wire_format.md describes the bytes they govern. They live in the bottom floor so that
// every reader of them (parcel code, frame code, the registry, tests, benchmarks, fuzzers)
// sees these very definitions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenda::wire {

// Frames: a 24-byte header, then the payload.
inline constexpr uint32_t kMagic = 0x41444E51;  // the bytes "QNDA"
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kFrameHeaderSize = 24;  // magic, version, kind, length, target, code, flags

enum class FrameKind : uint16_t {
  kTransaction = 1,
  kReply = 2,
};

// The largest parcel a frame may carry: a peer can make us allocate at most this much for
// one frame.
inline constexpr size_t kMaxParcelBytes = size_t{1} << 20;

// The most descriptors one parcel may hold, and so one frame may carry: a peer can make us
// hold at most this many open descriptors for one message, far below any process's limit.
inline constexpr size_t kMaxParcelDescriptors = 64;

// The most descriptors one connection holds received but not yet handed to a handler: one
// frame's. Frames alternate, so a server reads past the request it answers at most into the
// next frame, and one receive takes the descriptors of at most one send; the buffer for them
// holds this many, and more arriving at once is a protocol error.
inline constexpr size_t kMaxUnreadDescriptors = kMaxParcelDescriptors;

// The registry object's handle at the registry's endpoint; published objects count from 1.
inline constexpr uint32_t kRegistryHandle = 0;

// The longest endpoint text: the size of sun_path (108) less its terminator.
inline constexpr size_t kMaxEndpointLength = 107;

// The longest registered name, in UTF-16 code units: keeps every line of a listing bounded.
inline constexpr size_t kMaxNameLength = 255;

// The longest interface descriptor a registration carries, in UTF-16 code units: like a
// name, it bounds a line of a listing and what each registered name may cost the registry.
// A registrant whose object's descriptor is longer says so in its place.
inline constexpr size_t kMaxDescriptorLength = 255;

// About how many bytes of names one list reply holds: a quarter of the largest parcel, so a
// page always fits with room to spare whatever the names are.
inline constexpr size_t kListPageBytes = kMaxParcelBytes / 4;

}  // namespace quenda::wire
