// FrameDecoder: frames out of bytes that arrive in any split, exact size limits, bad headers
// that spend the decoder, and which frame the descriptors of a receive belong to.
#include "runtime/io/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/descriptor_helpers.h"

namespace quenda {
namespace {

// Builds one frame's bytes: a header announcing payload_size, with target 5, followed by
// payload_size copies of fill. A 10-byte payload makes 34 bytes and a 20-byte one makes 44, which
// puts the header at 24 bytes.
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
  // Each outer step hands the decoder at most piece_size bytes, and the last piece is whatever
  // remains. So with 85 bytes in pieces of 7, there are twelve pieces of 7 and then one of 1.
  for (size_t at = 0; at < bytes.size(); at += piece_size) {
    std::span<const uint8_t> input(bytes.data() + at, std::min(piece_size, bytes.size() - at));
    // decode advances input past the bytes it takes and may yield at most one frame per call. It
    // is called until the piece is used up, because one piece can end one frame and hold all of
    // the next.
    while (!input.empty()) {
      std::optional<Frame> frame;
      // The first failure returns at once; frames completed before it stay in the output.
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
  // The stream is 24 + 61 = 85 bytes. A piece of 24 ends exactly on the first frame, while 25
  // crosses into the second header. Pieces of 1 and 7 split the headers themselves, and
  // stream.size() delivers both frames in a single call.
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
    // After two whole frames nothing may stay buffered, or a third frame would be read misaligned.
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
  // The 60 bytes buffered are the 24-byte header and the first 36 payload bytes, so header bytes
  // count too.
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

  // Only the length field of an empty frame is patched, so the refusing decoder sees a header
  // announcing one byte over the limit with no payload behind it. The kTooLarge must therefore
  // come from the header alone.
  std::vector<uint8_t> header = frameBytes(1, 0);
  header[8] = 1;
  header[10] = 0x10;  // length 0x100001
  FrameDecoder refusing;
  frames.clear();
  EXPECT_EQ(decodeAll(refusing, header, header.size(), &frames), kTooLarge);
}

TEST(FrameDecoderTest, ABadHeaderSpendsTheDecoder) {
  std::vector<uint8_t> bad = frameBytes(1, 0);
  // Byte 0 lies in the magic, the first field frame_io_test corrupts.
  bad[0] ^= 0xFF;
  FrameDecoder decoder;
  std::vector<Frame> frames;
  EXPECT_EQ(decodeAll(decoder, bad, bad.size(), &frames), kBadParcel);
  // The same decoder, now given a well-formed frame, still refuses it, and nothing reaches frames
  // in either call.
  EXPECT_EQ(decodeAll(decoder, frameBytes(1, 0), 24, &frames), kBadParcel)
      << "nothing after a bad header is trusted";
  EXPECT_TRUE(frames.empty());
}

TEST(FrameDecoderTest, StorageFollowsTheBytesThatArrivedNotTheAnnouncedLength) {
  const std::vector<uint8_t> bytes = frameBytes(1, wire::kMaxParcelBytes);
  // The first call gets the header and only 10 payload bytes of an announced maximum-size payload.
  const size_t kStart = wire::kFrameHeaderSize + 10;
  FrameDecoder decoder;
  std::span<const uint8_t> first = std::span(bytes).first(kStart);
  std::optional<Frame> frame;
  ASSERT_EQ(decoder.decode(&first, &frame), kOk);
  EXPECT_LT(decoder.reservedBytes(), 64u * 1024) << "a megabyte announced, ten bytes sent";

  // The rest is fed in 64 KiB pieces until the frame completes. Storage must never pass header
  // plus maximum, and while incomplete it may not pass header plus twice the payload arrived.
  // After the first piece, arrived = 34 + 65536 - 24 = 65546, so the bound is 24 + 131092.
  for (size_t at = kStart; at < bytes.size() && !frame.has_value(); at += 65536) {
    const size_t length = std::min<size_t>(65536, bytes.size() - at);
    std::span<const uint8_t> piece = std::span(bytes).subspan(at, length);
    ASSERT_EQ(decoder.decode(&piece, &frame), kOk);
    EXPECT_LE(decoder.reservedBytes(), wire::kFrameHeaderSize + wire::kMaxParcelBytes);
    if (!frame.has_value()) {
      const size_t arrived = at + length - wire::kFrameHeaderSize;
      EXPECT_LE(decoder.reservedBytes(), wire::kFrameHeaderSize + 2 * arrived)
          << "at most twice the payload that arrived, after " << arrived << " bytes";
    }
  }
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload.size(), wire::kMaxParcelBytes);
}

// A payload buffer given back is the next payload's, when it is small and no frame is under
// way; a large one, or one given mid-frame, is freed rather than held by an idle connection.
TEST(FrameDecoderTest, AGivenBackBufferHoldsTheNextPayloadOnlyWhenSmallAndBetweenFrames) {
  struct Case {
    const char* name;
    // capacity is what is reserved for the buffer handed back, and reused says whether the decoder
    // should keep it.
    size_t capacity;
    bool mid_frame;
    bool reused;
  };
  const Case cases[] = {
      {"small, between frames", 64, false, true},
      {"at the bound", FrameDecoder::kReusedPayloadBytes, false, true},
      {"over the bound", FrameDecoder::kReusedPayloadBytes + 1, false, false},
      {"mid-frame", 64, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = frameBytes(3, 40);
    FrameDecoder decoder;
    std::span<const uint8_t> input(bytes);
    std::optional<Frame> frame;
    // With mid_frame set, the header and one payload byte are decoded first, so a frame is under
    // way when the buffer is given back. The second decode then gets the other 39 bytes.
    if (c.mid_frame) {
      input = std::span(bytes).first(wire::kFrameHeaderSize + 1);
      ASSERT_EQ(decoder.decode(&input, &frame), kOk);
      input = std::span(bytes).subspan(wire::kFrameHeaderSize + 1);
    }
    std::vector<uint8_t> buffer;
    // reserve may give more than asked, so the expectation below uses the actual capacity()
    // recorded before the move, not c.capacity.
    buffer.reserve(c.capacity);
    // The stale byte 7 must not appear in the payload that comes out.
    buffer.push_back(7);
    const uint8_t* storage = buffer.data();
    const size_t capacity = buffer.capacity();
    const size_t held_before = decoder.reservedBytes();
    decoder.reuse(std::move(buffer));
    // Held storage grows by the buffer's capacity only when it is kept; otherwise it is freed and
    // the count is unchanged.
    EXPECT_EQ(decoder.reservedBytes(), c.reused ? held_before + capacity : held_before);
    ASSERT_EQ(decoder.decode(&input, &frame), kOk);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->payload, std::vector<uint8_t>(40, 0xAB)) << "nothing of the old content";
    if (c.reused) {
      // The same data pointer shows the payload was written into the given buffer, not into fresh
      // storage.
      EXPECT_EQ(frame->payload.data(), storage);
    }
  }
}

// One receive: how many bytes of the stream it took, and how many descriptors came with it.
struct Receive {
  size_t bytes;
  size_t descriptors;
};

struct AttributionCase {
  std::string name;
  std::vector<Receive> receives;
  status_t status;
  std::vector<size_t> per_frame;  // descriptors each completed frame holds
};

// The stream is a frame of 34 bytes, then one of 44. The kernel hands a send's descriptors over
// with the receive that holds its bytes, last, and a sender attaches them to a frame's first
// byte: so they belong to the frame holding the receive's last byte, which must begin in it.
TEST(FrameDecoderTest, DescriptorsBelongToTheFrameThatEndsTheirReceive) {
  // Bytes 0 to 33 are frame 1 and 34 to 77 are frame 2. With {78, 2}, the last byte is in frame 2,
  // which begins in that receive, so frame 2 gets both and frame 1 none. With {40, 0} then {38,
  // 3}, frame 2 began at byte 34 in the earlier receive, so its descriptors are refused.
  const std::vector<AttributionCase> cases = {
      {"one receive per frame", {{34, 2}, {44, 1}}, kOk, {2, 1}},
      {"both frames at once", {{78, 2}}, kOk, {0, 2}},
      {"with the first piece of a frame", {{10, 2}, {68, 0}}, kOk, {2, 0}},
      {"the rest of one frame and all of the next", {{10, 0}, {68, 3}}, kOk, {0, 3}},
      {"with a frame's header alone", {{34, 0}, {24, 1}, {20, 0}}, kOk, {0, 1}},
      {"with the middle of a frame", {{10, 0}, {20, 1}}, kBadParcel, {}},
      {"with the start of a frame begun earlier", {{40, 0}, {38, 3}}, kBadParcel, {}},
      {"more than one frame may carry", {{34, wire::kMaxParcelDescriptors + 1}}, kBadParcel, {}},
  };
  std::vector<uint8_t> stream = frameBytes(1, 10);
  const std::vector<uint8_t> second = frameBytes(2, 20);
  stream.insert(stream.end(), second.begin(), second.end());
  // Each descriptor sent is a close-on-exec duplicate of this pipe's read end, so leaks show in
  // the open count.
  const test_support::Pipe pipe = test_support::makePipe();
  const int open_before = test_support::openDescriptorCount();

  for (const AttributionCase& test : cases) {
    SCOPED_TRACE(test.name);
    FrameDecoder decoder;
    std::vector<size_t> per_frame;
    status_t status = kOk;
    size_t at = 0;
    for (const Receive& receive : test.receives) {
      // The length is clamped so a case asking for more than the stream holds reads only what is
      // left.
      std::span<const uint8_t> input(stream.data() + at,
                                     std::min(receive.bytes, stream.size() - at));
      at += input.size();
      std::vector<UniqueFd> descriptors;
      for (size_t i = 0; i < receive.descriptors; ++i)
        descriptors.emplace_back(::fcntl(pipe.read_end.get(), F_DUPFD_CLOEXEC, 0));
      // decode is called even with no bytes left while descriptors remain. It must take every
      // descriptor into a frame or close it, and a case stops at the first failure.
      while (status == kOk && (!input.empty() || !descriptors.empty())) {
        std::optional<Frame> frame;
        status = decoder.decode(&input, &descriptors, &frame);
        if (frame.has_value())
          per_frame.push_back(frame->descriptors.size());
      }
      EXPECT_TRUE(descriptors.empty()) << "every descriptor is taken or closed";
      if (status != kOk)
        break;
    }
    EXPECT_EQ(status, test.status);
    if (test.status == kOk) {
      EXPECT_EQ(per_frame, test.per_frame);
    }
    EXPECT_EQ(decoder.heldDescriptors(), 0u);
    // The count returns to its baseline in both passing and failing cases, which shows descriptors
    // taken into frames are closed when those frames go out of scope.
    EXPECT_EQ(test_support::openDescriptorCount(), open_before) << "none left open";
  }
}

}  // namespace
}  // namespace quenda
