// Fuzzes the stateful frame decoder that every serving process reads with: the input is a byte
// stream that arrives in pieces whose sizes, and the descriptors that come with each, the input
// itself chooses. However the stream is cut, the decoder must give the same frames and the same
// final status as when it gets the stream in one piece, every frame's payload must have its
// header's length, and the decoder must never reserve more than one header and one payload.
// With descriptors it may refuse a stream the plain run accepted (descriptors that belong to no
// frame's first receive), but every frame it gives is the plain run's, no frame holds more than
// one frame's share, and no descriptor stays open once the frames are dropped.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/io/frame_decoder.h"

namespace {

struct Outcome {
  std::vector<quenda::Frame> frames;
  quenda::status_t status = quenda::kOk;
};

bool sameFrame(const quenda::Frame& a, const quenda::Frame& b) {
  return a.header.kind == b.header.kind && a.header.length == b.header.length &&
         a.header.target == b.header.target && a.header.code == b.header.code &&
         a.header.flags == b.header.flags && a.payload == b.payload;
}

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// The lowest free descriptor number: a descriptor left open takes it.
int lowestFreeDescriptor() {
  const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ::close(probe);
  return probe;
}

// Feeds stream to a new decoder in pieces of the given sizes (cycled): each size byte's low six
// bits are the piece's size (0 stands for 1); with_descriptors, its top two bits are how many
// descriptors come with the piece.
Outcome decodeInPieces(std::span<const uint8_t> stream, std::span<const uint8_t> sizes,
                       bool with_descriptors) {
  quenda::FrameDecoder decoder;
  Outcome outcome;
  size_t next_size = 0;
  while (!stream.empty()) {
    size_t piece = stream.size();
    size_t descriptor_count = 0;
    if (!sizes.empty()) {
      const uint8_t size = sizes[next_size++ % sizes.size()];
      piece = size & 0x3F;
      piece = piece == 0 ? 1 : piece;
      piece = piece < stream.size() ? piece : stream.size();
      descriptor_count = with_descriptors ? size >> 6 : 0;
    }
    std::span<const uint8_t> input = stream.first(piece);
    stream = stream.subspan(piece);
    std::vector<quenda::UniqueFd> descriptors;
    for (size_t i = 0; i < descriptor_count; ++i)
      descriptors.emplace_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    while (!input.empty()) {
      std::optional<quenda::Frame> frame;
      const size_t before = input.size();
      outcome.status = decoder.decode(&input, &descriptors, &frame);
      check(decoder.reservedBytes() <=
            quenda::wire::kFrameHeaderSize + quenda::wire::kMaxParcelBytes);
      check(decoder.heldDescriptors() <= quenda::wire::kMaxParcelDescriptors);
      if (outcome.status != quenda::kOk) {
        check(descriptors.empty());
        return outcome;
      }
      if (frame.has_value()) {
        check(frame->payload.size() == frame->header.length);
        check(frame->descriptors.size() <= quenda::wire::kMaxParcelDescriptors);
        outcome.frames.push_back(std::move(*frame));
      } else {
        // Needing more bytes, it has taken every byte offered.
        check(input.empty() || input.size() < before);
      }
    }
    check(descriptors.empty());  // a used-up piece leaves none behind
  }
  return outcome;
}

}  // namespace

// The first byte says how many of the next bytes are piece sizes; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t size_count = data[0] % 16;
  if (size < 1 + size_count)
    return 0;
  const std::span<const uint8_t> sizes(data + 1, size_count);
  const std::span<const uint8_t> stream(data + 1 + size_count, size - 1 - size_count);
  const int lowest_free = lowestFreeDescriptor();

  const Outcome whole = decodeInPieces(stream, {}, false);
  const Outcome pieces = decodeInPieces(stream, sizes, false);
  check(whole.status == pieces.status);
  check(whole.frames.size() == pieces.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i)
    check(sameFrame(whole.frames[i], pieces.frames[i]));

  {
    const Outcome carried = decodeInPieces(stream, sizes, true);
    check(carried.status == whole.status || carried.status == quenda::kBadParcel);
    check(carried.frames.size() <= whole.frames.size());
    for (size_t i = 0; i < carried.frames.size(); ++i)
      check(sameFrame(whole.frames[i], carried.frames[i]));
    if (carried.status == quenda::kOk)
      check(carried.frames.size() == whole.frames.size());
  }
  check(lowestFreeDescriptor() == lowest_free);
  return 0;
}
