// FrameDecoder: turns the bytes of one connection, as they arrive in pieces of any size, into
// whole frames (docs/wire_format.md), with the descriptors that came with them. It keeps a
// partial frame until the rest comes, checks each header before it allocates for the payload,
// and never holds more than one header, one payload of at most wire::kMaxParcelBytes and one
// frame's descriptors. Owned by one connection; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"

namespace quenda {

struct Frame {
  wire::FrameHeader header;
  std::vector<uint8_t> payload;
  std::vector<UniqueFd> descriptors;  // in the order they were sent
};

class FrameDecoder {
 public:
  // Takes bytes from the front of *input, advancing it, until one frame is complete or the
  // input is used up. kOk with *frame set when a frame completed (the rest of *input is
  // left for the next call); kOk with *frame empty when more bytes are needed. A bad header
  // gives its status (kBadParcel, kTooLarge) and spends the decoder: every later call fails
  // the same way, since nothing after a bad header can be trusted.
  [[nodiscard]] status_t decode(std::span<const uint8_t>* input, std::optional<Frame>* frame);

  // The same for the bytes of one receive and the descriptors that came with them, which the
  // kernel hands over with the bytes of the send they were attached to, the last ones of the
  // receive. So they belong to the frame that holds the input's last byte, and that frame
  // must begin within this input (a sender attaches them to a frame's first byte): they are
  // taken when this call uses up the input; while input is left, they stay in *descriptors,
  // for a later frame of the same input. Descriptors that belong to no frame, or more than
  // wire::kMaxParcelDescriptors for one, are a protocol error (kBadParcel). On any failure
  // every descriptor given and held is closed.
  [[nodiscard]] status_t decode(std::span<const uint8_t>* input, std::vector<UniqueFd>* descriptors,
                                std::optional<Frame>* frame);

  // Bytes held for the frame in progress.
  size_t bufferedBytes() const { return header_filled_ + payload_.size(); }
  // The payload length the frame in progress announced; 0 before its header is whole.
  size_t expectedPayload() const { return header_.has_value() ? header_->length : 0; }
  // Bytes reserved for the frame in progress; never more than one header and one payload.
  size_t reservedBytes() const { return wire::kFrameHeaderSize + payload_.capacity(); }
  // Descriptors held for the frame in progress.
  size_t heldDescriptors() const { return descriptors_.size(); }
  // Takes storage, a payload buffer given back once its frame was answered, for the next
  // payload, when it is small (at most kReusedPayloadBytes) and no payload is in progress;
  // otherwise frees it. A connection that calls in a loop then costs no buffer per call.
  void reuse(std::vector<uint8_t>&& storage);
  static constexpr size_t kReusedPayloadBytes = 4096;

 private:
  void appendPayload(std::span<const uint8_t> bytes);
  status_t fail(status_t status, std::vector<UniqueFd>* descriptors);

  uint8_t header_bytes_[wire::kFrameHeaderSize] = {};
  size_t header_filled_ = 0;
  std::optional<wire::FrameHeader> header_;
  std::vector<uint8_t> payload_;
  std::vector<UniqueFd> descriptors_;
  status_t failure_ = kOk;
};

}  // namespace quenda
