// OutputBuffer: the bound on pending bytes, exact at its edge, and order across partial sends.
#include "registry/daemon/output_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenda {
namespace {

// Fills byte i with first + i, wrapping modulo 256 through the cast, so order tests can tell which
// bytes remain.
std::vector<uint8_t> bytesOf(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// 60 + 40 reaches the bound of 100 exactly, so the bound is inclusive; one more byte is kNoMemory.
TEST(OutputBufferTest, FillsExactlyToItsBoundAndRefusesOneByteMore) {
  OutputBuffer buffer(100);
  ASSERT_EQ(buffer.append(bytesOf(60)), kOk);
  ASSERT_EQ(buffer.append(bytesOf(40)), kOk);
  EXPECT_EQ(buffer.append(bytesOf(1)), kNoMemory);
  EXPECT_EQ(buffer.pending().size(), 100u) << "a refused append queues nothing";
}

// consume(30) leaves 70 pending. Adding 31 would make 101 and is refused, while 30 brings it back
// to exactly 100.
TEST(OutputBufferTest, SentBytesFreeRoomForMore) {
  OutputBuffer buffer(100);
  ASSERT_EQ(buffer.append(bytesOf(100)), kOk);
  buffer.consume(30);
  EXPECT_EQ(buffer.append(bytesOf(31)), kNoMemory);
  EXPECT_EQ(buffer.append(bytesOf(30)), kOk);
}

// Bytes 0..9 go in and 7 are consumed, leaving 7, 8, 9. The appended 10..14 must queue behind
// them, giving the eight bytes in order.
TEST(OutputBufferTest, PartialSendsKeepTheOrder) {
  OutputBuffer buffer(1000);
  ASSERT_EQ(buffer.append(bytesOf(10, 0)), kOk);
  buffer.consume(7);
  ASSERT_EQ(buffer.append(bytesOf(5, 10)), kOk);
  const std::vector<uint8_t> expected = {7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(std::vector<uint8_t>(buffer.pending().begin(), buffer.pending().end()), expected);
  buffer.consume(expected.size());
  EXPECT_TRUE(buffer.empty());
}

// After 1 MiB is appended and consumed whole, the memory the buffer reserves must fall below 1
// MiB.
TEST(OutputBufferTest, ALargeReplyIsNotKeptOnceSent) {
  OutputBuffer buffer(4 << 20);
  ASSERT_EQ(buffer.append(bytesOf(1 << 20)), kOk);
  buffer.consume(1 << 20);
  EXPECT_LT(buffer.reservedBytes(), size_t{1} << 20);
}

}  // namespace
}  // namespace quenda
