// Fuzzes the stateful frame decoder that every serving process reads with: the input is a byte
// stream that arrives in pieces whose sizes the input itself chooses. However the stream is cut,
// the decoder must give the same frames and the same final status as when it gets the stream in one
// piece, every frame's payload must have its header's length, and the decoder must never reserve
// more than one header and one payload.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/serving/frame_decoder.h"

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

// Feeds stream to a new decoder in pieces of the given sizes (cycled; 0 stands for 1).
Outcome decodeInPieces(std::span<const uint8_t> stream, std::span<const uint8_t> sizes) {
  quenda::FrameDecoder decoder;
  Outcome outcome;
  size_t next_size = 0;
  while (!stream.empty()) {
    size_t piece = stream.size();
    if (!sizes.empty()) {
      piece = sizes[next_size++ % sizes.size()];
      piece = piece == 0 ? 1 : piece;
      piece = piece < stream.size() ? piece : stream.size();
    }
    std::span<const uint8_t> input = stream.first(piece);
    stream = stream.subspan(piece);
    while (!input.empty()) {
      std::optional<quenda::Frame> frame;
      const size_t before = input.size();
      outcome.status = decoder.decode(&input, &frame);
      check(decoder.reservedBytes() <=
            quenda::wire::kFrameHeaderSize + quenda::wire::kMaxParcelBytes);
      if (outcome.status != quenda::kOk)
        return outcome;
      if (frame.has_value()) {
        check(frame->payload.size() == frame->header.length);
        outcome.frames.push_back(std::move(*frame));
      } else {
        // Needing more bytes, it has taken every byte offered.
        check(input.empty() || input.size() < before);
      }
    }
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

  const Outcome whole = decodeInPieces(stream, {});
  const Outcome pieces = decodeInPieces(stream, sizes);
  check(whole.status == pieces.status);
  check(whole.frames.size() == pieces.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i)
    check(sameFrame(whole.frames[i], pieces.frames[i]));
  return 0;
}
