// FrameDecoder: frames out of bytes that arrive in any split, exact size limits, and bad
// headers that spend the decoder.
#include "runtime/serving/frame_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenda {
namespace {

std::vector<uint8_t> frameBytes(uint32_t code, size_t payload_size, uint8_t fill = 0xAB) {
  wire::FrameHeader header;
  header.length = static_cast<uint32_t>(payload_size);
  header.code = code;
  header.target = 5;
  std::vector<uint8_t> bytes(wire::kFrameHeaderSize);
  wire::encodeFrameHeader(header,
                          std::span<uint8_t, wire::kFrameHeaderSize>(bytes.data(), bytes.size()));
  bytes.resize(bytes.size() + payload_size, fill);
  return bytes;
}

// Feeds bytes in pieces of piece_size and collects every frame.
status_t decodeAll(FrameDecoder& decoder, const std::vector<uint8_t>& bytes, size_t piece_size,
                   std::vector<Frame>* frames) {
  for (size_t at = 0; at < bytes.size(); at += piece_size) {
    std::span<const uint8_t> input(bytes.data() + at, std::min(piece_size, bytes.size() - at));
    while (!input.empty()) {
      std::optional<Frame> frame;
      if (const status_t status = decoder.decode(&input, &frame); status != kOk)
        return status;
      if (frame.has_value())
        frames->push_back(std::move(*frame));
    }
  }
  return kOk;
}

TEST(FrameDecoderTest, FramesSurviveAnySplit) {
  std::vector<uint8_t> stream = frameBytes(1, 0);
  const std::vector<uint8_t> second = frameBytes(2, 37, 0x5A);
  stream.insert(stream.end(), second.begin(), second.end());
  for (size_t piece : {size_t{1}, size_t{7}, size_t{24}, size_t{25}, stream.size()}) {
    FrameDecoder decoder;
    std::vector<Frame> frames;
    ASSERT_EQ(decodeAll(decoder, stream, piece, &frames), kOk) << piece;
    ASSERT_EQ(frames.size(), 2u) << piece;
    EXPECT_EQ(frames[0].header.code, 1u);
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_EQ(frames[1].header.code, 2u);
    EXPECT_EQ(frames[1].header.target, 5u);
    EXPECT_EQ(frames[1].payload, std::vector<uint8_t>(37, 0x5A));
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
  }
}

TEST(FrameDecoderTest, APartialFrameIsKeptUntilTheRestComes) {
  const std::vector<uint8_t> bytes = frameBytes(3, 100);
  FrameDecoder decoder;
  std::span<const uint8_t> first(bytes.data(), 60);
  std::optional<Frame> frame;
  ASSERT_EQ(decoder.decode(&first, &frame), kOk);
  EXPECT_FALSE(frame.has_value());
  EXPECT_EQ(decoder.bufferedBytes(), 60u);
  std::span<const uint8_t> rest(bytes.data() + 60, bytes.size() - 60);
  ASSERT_EQ(decoder.decode(&rest, &frame), kOk);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload.size(), 100u);
}

TEST(FrameDecoderTest, LargestPayloadPassesAndOneMoreByteFails) {
  FrameDecoder accepting;
  std::vector<Frame> frames;
  ASSERT_EQ(decodeAll(accepting, frameBytes(1, wire::kMaxParcelBytes), 65536, &frames), kOk);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), wire::kMaxParcelBytes);

  std::vector<uint8_t> header = frameBytes(1, 0);
  header[8] = 1;
  header[10] = 0x10;  // length 0x100001
  FrameDecoder refusing;
  frames.clear();
  EXPECT_EQ(decodeAll(refusing, header, header.size(), &frames), kTooLarge);
}

TEST(FrameDecoderTest, ABadHeaderSpendsTheDecoder) {
  std::vector<uint8_t> bad = frameBytes(1, 0);
  bad[0] ^= 0xFF;
  FrameDecoder decoder;
  std::vector<Frame> frames;
  EXPECT_EQ(decodeAll(decoder, bad, bad.size(), &frames), kBadParcel);
  EXPECT_EQ(decodeAll(decoder, frameBytes(1, 0), 24, &frames), kBadParcel)
      << "nothing after a bad header is trusted";
  EXPECT_TRUE(frames.empty());
}

TEST(FrameDecoderTest, StorageFollowsTheBytesThatArrivedNotTheAnnouncedLength) {
  const std::vector<uint8_t> bytes = frameBytes(1, wire::kMaxParcelBytes);
  const size_t kStart = wire::kFrameHeaderSize + 10;
  FrameDecoder decoder;
  std::span<const uint8_t> first = std::span(bytes).first(kStart);
  std::optional<Frame> frame;
  ASSERT_EQ(decoder.decode(&first, &frame), kOk);
  EXPECT_LT(decoder.reservedBytes(), 64u * 1024) << "a megabyte announced, ten bytes sent";

  for (size_t at = kStart; at < bytes.size() && !frame.has_value(); at += 65536) {
    std::span<const uint8_t> piece =
        std::span(bytes).subspan(at, std::min<size_t>(65536, bytes.size() - at));
    ASSERT_EQ(decoder.decode(&piece, &frame), kOk);
    EXPECT_LE(decoder.reservedBytes(), wire::kFrameHeaderSize + wire::kMaxParcelBytes);
  }
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload.size(), wire::kMaxParcelBytes);
}

}  // namespace
}  // namespace quenda
