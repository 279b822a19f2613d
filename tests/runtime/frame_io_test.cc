// Frame I/O over a real socket pair: exact size limits, header validation before any
// allocation, failures that end promptly instead of hanging or raising SIGPIPE, and the
// descriptors a frame carries.
#include "runtime/io/frame_io.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "tests/runtime/descriptor_helpers.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

class FrameIoTest : public ::testing::Test {
 protected:
  // A connected stream pair, close-on-exec. DescriptorsThatComeWrongBreakTheProtocol calls this
  // again to replace the pair; reset closes the old ends.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near_.reset(fds[0]);
    far_.reset(fds[1]);
  }

  // Writes raw bytes on the far end, as a misbehaving peer would.
  void sendRaw(std::span<const uint8_t> bytes) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE here, and the whole span must go out
    // in one send.
    ASSERT_EQ(::send(far_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Only a reply header announcing length; the test decides how many payload bytes, if any,
  // follow.
  std::array<uint8_t, wire::kFrameHeaderSize> header(uint32_t length) {
    std::array<uint8_t, wire::kFrameHeaderSize> bytes;
    wire::encodeFrameHeader({.kind = wire::FrameKind::kReply, .length = length}, bytes);
    return bytes;
  }

  // Writes on the far end from another thread (a large frame does not fit in the socket
  // buffer) while this thread reads it back.
  status_t roundTrip(const std::vector<uint8_t>& payload, std::vector<uint8_t>* received) {
    status_t written = kOk;
    // A writer thread is needed because a maximum-size payload exceeds the socket buffer, and a
    // write on this thread would block with nobody reading.
    std::thread writer([&] {
      written = writeFrame(far_.get(), {.kind = wire::FrameKind::kTransaction, .target = 3},
                           payload, Clock::now() + 10s);
    });
    wire::FrameHeader got;
    const status_t read = readFrame(near_.get(), Clock::now() + 10s, &got, received);
    // The thread is joined before written is read, so the status is complete and not raced. A
    // write failure is reported ahead of the read's.
    writer.join();
    if (written != kOk)
      return written;
    if (read == kOk) {
      EXPECT_EQ(got.kind, wire::FrameKind::kTransaction);
      EXPECT_EQ(got.target, 3u);
      EXPECT_EQ(got.length, payload.size());
    }
    return read;
  }

  UniqueFd near_;
  UniqueFd far_;
};

TEST_F(FrameIoTest, LargestPayloadPassesWhole) {
  std::vector<uint8_t> payload(wire::kMaxParcelBytes);
  // The multiplier 7 makes neighbouring bytes differ, so a shifted or reordered chunk would not
  // compare equal.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> received;
  ASSERT_EQ(roundTrip(payload, &received), kOk);
  EXPECT_EQ(received, payload);
}

TEST_F(FrameIoTest, EmptyPayloadPasses) {
  // Prefilled output must come back empty, so readFrame replaces it rather than appending.
  std::vector<uint8_t> received{1, 2, 3};
  ASSERT_EQ(roundTrip({}, &received), kOk);
  EXPECT_TRUE(received.empty());
}

TEST_F(FrameIoTest, OneByteOverTheLimitIsNotWritten) {
  std::vector<uint8_t> payload(wire::kMaxParcelBytes + 1);
  EXPECT_EQ(writeFrame(far_.get(), {}, payload, Clock::now() + 10s), kTooLarge);
  std::vector<uint8_t> frame;
  EXPECT_EQ(encodeFrame({}, payload, &frame), kTooLarge);
  // Nothing went out: the reader times out instead of seeing a header.
  wire::FrameHeader got;
  std::vector<uint8_t> received;
  // A 50 ms read that times out shows neither call put a header on the wire.
  EXPECT_EQ(readFrame(near_.get(), Clock::now() + 50ms, &got, &received), kTimedOut);
}

TEST_F(FrameIoTest, HeaderClaimingOneByteOverTheLimitIsRefusedBeforeThePayload) {
  sendRaw(header(wire::kMaxParcelBytes + 1));
  wire::FrameHeader got;
  std::vector<uint8_t> received;
  EXPECT_EQ(readFrame(near_.get(), Clock::now() + 10s, &got, &received), kTooLarge);
}

TEST_F(FrameIoTest, WrongMagicVersionOrKindIsAProtocolError) {
  // Offsets 0, 4 and 6 fall in the magic, version and kind, as the test name orders them; xor 0x40
  // flips one bit of each.
  for (size_t offset : {0u, 4u, 6u}) {
    SCOPED_TRACE(offset);
    auto bytes = header(0);
    bytes[offset] ^= 0x40;
    sendRaw(bytes);
    wire::FrameHeader got;
    std::vector<uint8_t> received;
    EXPECT_EQ(readFrame(near_.get(), Clock::now() + 10s, &got, &received), kBadParcel);
  }
}

TEST_F(FrameIoTest, EncodedFrameReadsBack) {
  const std::vector<uint8_t> payload{9, 8, 7, 6};
  std::vector<uint8_t> frame;
  ASSERT_EQ(encodeFrame({.kind = wire::FrameKind::kReply, .code = 5}, payload, &frame), kOk);
  sendRaw(frame);
  wire::FrameHeader got;
  std::vector<uint8_t> received;
  ASSERT_EQ(readFrame(near_.get(), Clock::now() + 10s, &got, &received), kOk);
  EXPECT_EQ(got.kind, wire::FrameKind::kReply);
  EXPECT_EQ(got.code, 5u);
  EXPECT_EQ(received, payload);
}

TEST_F(FrameIoTest, PeerClosingInsideTheHeaderIsDeadNotAHang) {
  const auto full = header(16);
  // Ten of the 24 header bytes, then the peer closes. kNoDeadline means only end of file can end
  // the read, and the 10 s bound catches a hang.
  sendRaw(std::span(full).first(10));
  far_.reset();
  const auto start = Clock::now();
  wire::FrameHeader got;
  std::vector<uint8_t> received;
  EXPECT_EQ(readFrame(near_.get(), kNoDeadline, &got, &received), kDeadObject);
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(FrameIoTest, TruncatedPayloadIsDead) {
  sendRaw(header(16));
  const std::array<uint8_t, 8> half{};
  sendRaw(half);
  far_.reset();
  wire::FrameHeader got;
  // The prefilled {1} must survive the failure untouched.
  std::vector<uint8_t> received{1};
  EXPECT_EQ(readFrame(near_.get(), kNoDeadline, &got, &received), kDeadObject);
  EXPECT_EQ(received, std::vector<uint8_t>{1}) << "output written on failure";
}

TEST_F(FrameIoTest, StalledPeerEndsAtTheDeadline) {
  // The header promises 16 bytes that never come, so only the 200 ms deadline ends the read.
  sendRaw(header(16));
  const auto start = Clock::now();
  wire::FrameHeader got;
  std::vector<uint8_t> received;
  EXPECT_EQ(readFrame(near_.get(), Clock::now() + 200ms, &got, &received), kTimedOut);
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(FrameIoTest, WriterBlockedByAPeerThatNeverReadsEndsAtTheDeadline) {
  std::vector<uint8_t> payload(wire::kMaxParcelBytes);
  // Nothing reads near_, so the socket buffer fills partway and the write ends only by its
  // deadline.
  EXPECT_EQ(writeFrame(far_.get(), {}, payload, Clock::now() + 200ms), kTimedOut);
}

TEST_F(FrameIoTest, WritingToAClosedPeerFailsWithoutSigpipe) {
  // With SIGPIPE at its default action a plain write would kill this test process.
  struct sigaction previous {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  // SIGPIPE is set to its default action so that only writeFrame's own avoidance of the signal
  // keeps the process alive. The previous disposition is restored afterwards.
  ASSERT_EQ(::sigaction(SIGPIPE, &fallback, &previous), 0);
  near_.reset();
  const std::vector<uint8_t> payload(64);
  EXPECT_EQ(writeFrame(far_.get(), {}, payload, Clock::now() + 10s), kDeadObject);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(FrameIoTest, WaitReadableSeesDataAndEndOfFile) {
  // With nothing sent the wait times out, and end of file afterwards counts as readable.
  EXPECT_EQ(waitReadable(near_.get(), Clock::now() + 20ms), kTimedOut);
  far_.reset();
  EXPECT_EQ(waitReadable(near_.get(), Clock::now() + 10s), kOk);
}

TEST_F(FrameIoTest, DescriptorsArriveWithTheirFrameOwnedAndCloseOnExec) {
  const test_support::Pipe pipe = test_support::makePipe();
  const std::vector<uint8_t> payload(100, 7);
  // The write end is sent first and the read end second, so the byte check below shows both order
  // and identity.
  const int sent[] = {pipe.write_end.get(), pipe.read_end.get()};
  ASSERT_EQ(writeFrame(far_.get(), {}, payload, Clock::now() + 10s, sent), kOk);
  wire::FrameHeader got;
  std::vector<uint8_t> received;
  std::vector<UniqueFd> descriptors;
  ASSERT_EQ(readFrame(near_.get(), Clock::now() + 10s, &got, &received, &descriptors), kOk);
  EXPECT_EQ(received, payload);
  ASSERT_EQ(descriptors.size(), 2u);
  EXPECT_TRUE(test_support::closeOnExec(descriptors[0].get()));
  // In order, and the same pipe: what goes into the first comes out of the second.
  char byte = 0;
  ASSERT_EQ(::write(descriptors[0].get(), "x", 1), 1);
  ASSERT_EQ(::read(descriptors[1].get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

// Every way descriptors may come wrong is a protocol error, and closes what did come.
TEST_F(FrameIoTest, DescriptorsThatComeWrongBreakTheProtocol) {
  struct Case {
    const char* name;
    size_t with_header;   // descriptors attached to the header's bytes
    size_t with_payload;  // descriptors attached to the payload's bytes, sent apart
  };
  const Case cases[] = {
      {"more than a frame may carry", wire::kMaxParcelDescriptors + 1, 0},
      {"with a later byte of the frame", 0, 1},
  };
  const test_support::Pipe pipe = test_support::makePipe();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The fixture members are replaced, which closes the previous pair.
    SetUp();  // a fresh pair: the failure leaves the stream out of step
    const int open_before = test_support::openDescriptorCount();
    const auto head = header(4);
    const uint8_t body[4] = {};
    // The header goes in its own send carrying with_header copies of the pipe's read end. The body
    // follows in a separate send with with_payload copies, which puts descriptors on a later byte
    // of the frame.
    ASSERT_GT(test_support::sendWithCopies(far_.get(), head, pipe.read_end.get(), test.with_header),
              0);
    ASSERT_GT(
        test_support::sendWithCopies(far_.get(), body, pipe.read_end.get(), test.with_payload), 0);
    wire::FrameHeader got;
    std::vector<uint8_t> received;
    std::vector<UniqueFd> descriptors;
    EXPECT_EQ(readFrame(near_.get(), Clock::now() + 10s, &got, &received, &descriptors),
              kBadParcel);
    // On failure, no received descriptor may be handed out, and every one that arrived is closed.
    EXPECT_TRUE(descriptors.empty());
    EXPECT_EQ(test_support::openDescriptorCount(), open_before);
  }
}

TEST_F(FrameIoTest, AFrameMayNotCarryMoreDescriptorsThanAParcelHolds) {
  const test_support::Pipe pipe = test_support::makePipe();
  const std::vector<int> many(wire::kMaxParcelDescriptors + 1, pipe.read_end.get());
  // Too many descriptors are refused at the writer as kTooLarge, before anything is sent.
  EXPECT_EQ(writeFrame(far_.get(), {}, {}, Clock::now() + 10s, many), kTooLarge);
}

}  // namespace
}  // namespace quenda
