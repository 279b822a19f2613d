// FrameDecoder: header first, then the payload that the header announced. Payload storage
// grows with the bytes that actually arrive, never past the announced length, so a peer that
// announces 1 MiB and sends ten bytes costs ten bytes (plus a small first reservation), and
// one that sends more costs at most twice what it sent.
#include "runtime/io/frame_decoder.h"

#include <algorithm>
#include <cstring>

namespace quenda {
namespace {

// The first reservation for a payload. Each reservation is room for twice the bytes that have
// arrived, capped at the announced length: a frame that comes in two reads of a socket's worth
// is then copied once, not once more for every doubling.
constexpr size_t kInitialPayloadReserve = 4096;

}  // namespace

status_t FrameDecoder::decode(std::span<const uint8_t>* input, std::optional<Frame>* frame) {
  std::vector<UniqueFd> none;
  return decode(input, &none, frame);
}

status_t FrameDecoder::decode(std::span<const uint8_t>* input, std::vector<UniqueFd>* descriptors,
                              std::optional<Frame>* frame) {
  frame->reset();
  if (failure_ != kOk)
    return fail(failure_, descriptors);
  if (input->empty() && !descriptors->empty())
    return fail(kBadParcel, descriptors);  // descriptors without a byte
  // One call finishes at most one frame: the one in progress, or one that starts here.
  const bool starts_here = !header_.has_value() && header_filled_ == 0;

  if (!header_.has_value()) {
    const size_t take = std::min(input->size(), wire::kFrameHeaderSize - header_filled_);
    std::memcpy(header_bytes_ + header_filled_, input->data(), take);
    header_filled_ += take;
    *input = input->subspan(take);
    if (header_filled_ == wire::kFrameHeaderSize) {
      wire::FrameHeader header;
      const status_t status = wire::decodeFrameHeader(
          std::span<const uint8_t, wire::kFrameHeaderSize>(header_bytes_), &header);
      if (status != kOk)
        return fail(status, descriptors);
      header_ = header;
    }
  }

  if (header_.has_value()) {
    const size_t missing = header_->length - payload_.size();
    const size_t take = std::min(input->size(), missing);
    appendPayload(input->first(take));
    *input = input->subspan(take);
  }

  if (input->empty() && !descriptors->empty()) {
    // This frame holds the input's last byte: the descriptors are its own.
    if (!starts_here || descriptors_.size() + descriptors->size() > wire::kMaxParcelDescriptors)
      return fail(kBadParcel, descriptors);
    for (UniqueFd& descriptor : *descriptors)
      descriptors_.push_back(std::move(descriptor));
    descriptors->clear();
  }
  if (!header_.has_value() || payload_.size() < header_->length)
    return kOk;

  *frame = Frame{*header_, std::move(payload_), std::move(descriptors_)};
  payload_ = {};
  descriptors_.clear();
  header_.reset();
  header_filled_ = 0;
  return kOk;
}

status_t FrameDecoder::fail(status_t status, std::vector<UniqueFd>* descriptors) {
  failure_ = status;
  descriptors->clear();
  descriptors_.clear();
  payload_ = {};
  return status;
}

void FrameDecoder::reuse(std::vector<uint8_t>&& storage) {
  std::vector<uint8_t> taken = std::move(storage);
  storage.clear();
  if (payload_.capacity() != 0 || taken.capacity() > kReusedPayloadBytes || failure_ != kOk)
    return;
  taken.clear();
  payload_ = std::move(taken);
}

void FrameDecoder::appendPayload(std::span<const uint8_t> bytes) {
  if (bytes.empty())
    return;
  const size_t needed = payload_.size() + bytes.size();
  if (needed > payload_.capacity()) {
    const size_t grown = std::max(kInitialPayloadReserve, needed * 2);
    payload_.reserve(std::min<size_t>(grown, header_->length));
  }
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
}

}  // namespace quenda
