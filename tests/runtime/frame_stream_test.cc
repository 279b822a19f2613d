// FrameStream over a real socket pair: exact size limits, header validation before any
// allocation, failures that end promptly instead of hanging or raising SIGPIPE, the
// descriptors a frame carries, input held past a frame's end, and output the socket cannot
// take at once. Also the bare-descriptor helpers, which never read past a frame.
#include "runtime/io/frame_stream.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "runtime/waiting/cpu_allowance.h"
#include "testing/frames/frame_io.h"
#include "tests/runtime/descriptor_helpers.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

class FrameStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open(wire::kMaxParcelDescriptors);
    // The adaptive rule's kernel files stay open for the process's life: opened here, before
    // any test counts descriptors.
    (void)allowedCpus();
    (void)runnableThreads();
    grownUp(&budget_);
  }

  // A waiter past its first few waits, which look only on an idle machine.
  // A plan that spins, whatever the process's setting, on the CPUs it may use.
  static WaitPlan spinning() { return WaitPlan{.spins = true}; }

  static void grownUp(SpinBudget* budget) {
    for (int wait = 0; wait < SpinBudget::kYoungWaits; ++wait)
      (void)budget->young();
  }

  // A fresh pair; the near end is a stream.
  void open(size_t descriptor_limit) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near_ = std::make_unique<FrameStream>(UniqueFd(fds[0]), descriptor_limit);
    far_.reset(fds[1]);
  }

  // Writes raw bytes on the far end, as a misbehaving peer would.
  void sendRaw(std::span<const uint8_t> bytes) {
    ASSERT_EQ(::send(far_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  static std::array<uint8_t, wire::kFrameHeaderSize> header(uint32_t length, uint32_t code = 0) {
    std::array<uint8_t, wire::kFrameHeaderSize> bytes;
    wire::encodeFrameHeader({.kind = wire::FrameKind::kReply, .length = length, .code = code},
                            bytes);
    return bytes;
  }

  status_t read(Clock::time_point deadline, Frame* frame) {
    return near_->readFrame(budget_, deadline, frame);
  }

  std::unique_ptr<FrameStream> near_;
  UniqueFd far_;
  SpinBudget budget_{spinning()};
};

TEST_F(FrameStreamTest, PayloadsUpToTheLimitPassWhole) {
  for (const size_t size : {size_t{0}, size_t{1}, wire::kMaxParcelBytes}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<uint8_t>(i * 7);
    // From another thread: a large frame does not fit in the socket buffer.
    status_t written = kOk;
    std::thread writer([&] {
      written = writeWholeFrame(far_.get(), {.kind = wire::FrameKind::kTransaction, .target = 3},
                                payload, {}, Clock::now() + 10s);
    });
    Frame got;
    const status_t status = read(Clock::now() + 10s, &got);
    writer.join();
    ASSERT_EQ(written, kOk);
    ASSERT_EQ(status, kOk);
    EXPECT_EQ(got.header.target, 3u);
    EXPECT_EQ(got.payload, payload);
  }
}

TEST_F(FrameStreamTest, OneByteOverTheLimitIsNotWritten) {
  const std::vector<uint8_t> payload(wire::kMaxParcelBytes + 1);
  EXPECT_EQ(writeWholeFrame(far_.get(), {}, payload, {}, Clock::now() + 10s), kTooLarge);
  std::vector<uint8_t> frame;
  EXPECT_EQ(wire::encodeFrame({}, payload, &frame), kTooLarge);
  const test_support::Pipe pipe = test_support::makePipe();
  const std::vector<int> many(wire::kMaxParcelDescriptors + 1, pipe.read_end.get());
  EXPECT_EQ(writeWholeFrame(far_.get(), {}, {}, many, Clock::now() + 10s), kTooLarge);
  // Nothing went out: the reader times out instead of seeing a header.
  Frame got;
  EXPECT_EQ(read(Clock::now() + 50ms, &got), kTimedOut);
}

// A header that is no frame breaks the stream for good: nothing after it can be trusted.
TEST_F(FrameStreamTest, BadHeadersSpendTheStream) {
  const struct {
    const char* name;
    size_t flipped;  // byte flipped in a valid header; none past the header's end
    uint32_t length;
    status_t status;
  } cases[] = {
      {"magic", 0, 0, kBadParcel},
      {"version", 4, 0, kBadParcel},
      {"kind", 6, 0, kBadParcel},
      {"one byte over the payload limit", wire::kFrameHeaderSize,
       static_cast<uint32_t>(wire::kMaxParcelBytes + 1), kTooLarge},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    open(wire::kMaxParcelDescriptors);
    auto bytes = header(test.length);
    if (test.flipped < bytes.size())
      bytes[test.flipped] ^= 0x40;
    sendRaw(bytes);
    Frame got;
    EXPECT_EQ(read(Clock::now() + 10s, &got), test.status);
    EXPECT_EQ(near_->failureKind(), StreamFailure::kBadFrame);
    std::optional<Frame> again;
    EXPECT_EQ(near_->receive(&again), test.status);
  }
}

TEST_F(FrameStreamTest, APeerThatGoesMidFrameIsDeadNotAHang) {
  const struct {
    const char* name;
    size_t header_bytes;   // of a header announcing 16 bytes
    size_t payload_bytes;  // sent before the peer closes
  } cases[] = {{"inside the header", 10, 0}, {"inside the payload", wire::kFrameHeaderSize, 8}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    open(wire::kMaxParcelDescriptors);
    const auto head = header(16);
    sendRaw(std::span(head).first(test.header_bytes));
    if (test.payload_bytes > 0)
      sendRaw(std::vector<uint8_t>(test.payload_bytes));
    far_.reset();
    Frame got;
    EXPECT_EQ(read(kNoDeadline, &got), kDeadObject);
    EXPECT_EQ(near_->failureKind(), StreamFailure::kClosed);
  }
}

TEST_F(FrameStreamTest, AStalledPeerEndsAtTheDeadline) {
  sendRaw(header(16));
  Frame got;
  const auto start = Clock::now();
  EXPECT_EQ(read(start + 200ms, &got), kTimedOut);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(near_->bufferedBytes(), wire::kFrameHeaderSize);  // kept for when the rest comes
}

TEST_F(FrameStreamTest, WritesEndAtTheDeadlineOrFailWithoutSigpipe) {
  const std::vector<uint8_t> payload(wire::kMaxParcelBytes);
  EXPECT_EQ(near_->writeFrame({}, payload, {}, Clock::now() + 200ms), kTimedOut);
  // With SIGPIPE at its default action a plain write would kill this test process.
  struct sigaction previous {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &fallback, &previous), 0);
  far_.reset();
  EXPECT_EQ(near_->writeFrame({}, std::span(payload).first(64), {}, Clock::now() + 10s),
            kDeadObject);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// Two frames in one send: the second is held, and the next receive takes it without reading
// the socket; the descriptors that came with the send stay with the frame they belong to.
TEST_F(FrameStreamTest, InputPastAFrameIsHeldWithItsDescriptors) {
  const test_support::Pipe pipe = test_support::makePipe();
  std::vector<uint8_t> both;
  ASSERT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kReply, .code = 1}, {}, &both), kOk);
  std::vector<uint8_t> second;
  ASSERT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kReply, .code = 2},
                              std::vector<uint8_t>(5, 9), &second),
            kOk);
  both.insert(both.end(), second.begin(), second.end());
  // Bytes, then the descriptors with the second frame's bytes: one receive may take both.
  sendRaw(std::span(both).first(wire::kFrameHeaderSize));
  ASSERT_GT(
      test_support::sendWithCopies(far_.get(), std::span(both).subspan(wire::kFrameHeaderSize),
                                   pipe.read_end.get(), 2),
      0);
  Frame first;
  ASSERT_EQ(read(Clock::now() + 10s, &first), kOk);
  EXPECT_EQ(first.header.code, 1u);
  EXPECT_TRUE(first.descriptors.empty());
  far_.reset();  // the second frame must come from what the stream holds
  std::optional<Frame> next;
  while (near_->holdsInput() || !next.has_value()) {
    ASSERT_EQ(near_->receive(&next), kOk);
    if (next.has_value())
      break;
  }
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->header.code, 2u);
  EXPECT_EQ(next->payload, std::vector<uint8_t>(5, 9));
  EXPECT_EQ(next->descriptors.size(), 2u);
}

TEST_F(FrameStreamTest, AHandedBackFrameComesFirstAndAWaitEndsAtOnce) {
  sendRaw(header(0, 7));
  Frame frame;
  ASSERT_EQ(read(Clock::now() + 10s, &frame), kOk);
  near_->handBack(std::move(frame));
  const auto start = Clock::now();
  EXPECT_EQ(near_->awaitInput(budget_, start + 10s), kOk);
  EXPECT_LT(Clock::now() - start, 5s);
  std::optional<Frame> again;
  ASSERT_EQ(near_->receive(&again), kOk);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->header.code, 7u);
  EXPECT_FALSE(near_->holdsInput());
  EXPECT_EQ(near_->awaitInput(budget_, Clock::now() + 20ms), kTimedOut);
}

// A wait that looks before it sleeps takes what it finds along, descriptors too, so that the
// look is the receive; what it took is dropped with the stream, and a peer that went while
// nothing was held ends the next wait at once, with the failure for receive() to report.
TEST_F(FrameStreamTest, AWaitTakesTheInputItFindsAndAGonePeerEndsIt) {
  const test_support::Pipe pipe = test_support::makePipe();
  const int open_before = test_support::openDescriptorCount();
  const auto head = header(0, 5);
  ASSERT_GT(test_support::sendWithCopies(far_.get(), head, pipe.read_end.get(), 2), 0);
  SpinBudget looking(spinning());  // looks before its first sleep
  grownUp(&looking);
  EXPECT_EQ(near_->awaitInput(looking, Clock::now() + 10s), kOk);
  EXPECT_TRUE(near_->holdsInput()) << "the look received the frame and its descriptors";
  EXPECT_EQ(test_support::openDescriptorCount(), open_before + 2);
  open(wire::kMaxParcelDescriptors);
  EXPECT_EQ(test_support::openDescriptorCount(), open_before) << "dropped with the stream";

  ASSERT_GT(test_support::sendWithCopies(far_.get(), head, pipe.read_end.get(), 0), 0);
  far_.reset();
  SpinBudget another(spinning());
  grownUp(&another);
  ASSERT_EQ(near_->awaitInput(another, Clock::now() + 10s), kOk);
  std::optional<Frame> frame;
  ASSERT_EQ(near_->receive(&frame), kOk);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.code, 5u);
  const auto start = Clock::now();
  EXPECT_EQ(near_->awaitInput(another, start + 10s), kOk);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(near_->receive(&frame), kDeadObject);
  EXPECT_EQ(near_->failureKind(), StreamFailure::kClosed);
}

// A stream that sleeps in the receive: the receive that waited holds what came, a wait with
// nothing to take still ends at its deadline (the timeout is shorter; poll covers the rest),
// reads without input still return at once, and a peer that goes ends the wait.
TEST_F(FrameStreamTest, AWaitThatSleepsInTheReceiveTakesWhatComesAndKeepsItsDeadline) {
  ASSERT_EQ(near_->sleepInReceive(300ms), kOk);
  SpinBudget sleeper(WaitPlan{});  // never spins: the sleep is the whole wait
  auto start = Clock::now();
  EXPECT_EQ(near_->awaitInput(sleeper, start + 400ms), kTimedOut);
  EXPECT_GE(Clock::now() - start, 400ms);

  std::thread sender([this] {
    std::this_thread::sleep_for(50ms);
    sendRaw(header(0, 9));
  });
  EXPECT_EQ(near_->awaitInput(sleeper, Clock::now() + 10s), kOk);
  sender.join();
  EXPECT_TRUE(near_->holdsInput());
  std::optional<Frame> frame;
  ASSERT_EQ(near_->receive(&frame), kOk);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.code, 9u);
  start = Clock::now();
  ASSERT_EQ(near_->receive(&frame), kOk);
  EXPECT_FALSE(frame.has_value());
  EXPECT_LT(Clock::now() - start, 250ms) << "a read slept for the receive timeout";

  far_.reset();
  start = Clock::now();
  EXPECT_EQ(near_->awaitInput(sleeper, start + 10s), kOk);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(near_->receive(&frame), kDeadObject);
}

// Output the socket cannot take waits in the stream, and goes out once there is room.
TEST_F(FrameStreamTest, PendingOutputGoesOutAsTheSocketTakesIt) {
  ReplyFrame reply;
  ASSERT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kReply}, std::vector<uint8_t>(1 << 20, 3),
                              &reply.bytes),
            kOk);
  const size_t size = reply.bytes.size();
  near_->queue(std::move(reply));
  ASSERT_EQ(near_->flush(), FrameStream::Flush::kFull);
  EXPECT_TRUE(near_->writing());
  std::vector<uint8_t> drained;
  std::array<uint8_t, 64 * 1024> chunk;
  while (drained.size() < size) {
    const ssize_t got = ::recv(far_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got > 0)
      drained.insert(drained.end(), chunk.begin(), chunk.begin() + got);
    else if (near_->flush() == FrameStream::Flush::kFailed)
      break;
  }
  EXPECT_EQ(drained.size(), size);
  EXPECT_FALSE(near_->writing());
  ReplyFrame last;
  last.bytes.resize(8);
  near_->queue(std::move(last));
  far_.reset();
  EXPECT_EQ(near_->flush(), FrameStream::Flush::kFailed);
}

TEST_F(FrameStreamTest, DescriptorsArriveWithTheirFrameOwnedAndCloseOnExec) {
  const test_support::Pipe pipe = test_support::makePipe();
  const std::vector<uint8_t> payload(100, 7);
  const int sent[] = {pipe.write_end.get(), pipe.read_end.get()};
  ASSERT_EQ(writeWholeFrame(far_.get(), {}, payload, sent, Clock::now() + 10s), kOk);
  Frame got;
  ASSERT_EQ(read(Clock::now() + 10s, &got), kOk);
  EXPECT_EQ(got.payload, payload);
  ASSERT_EQ(got.descriptors.size(), 2u);
  EXPECT_TRUE(test_support::closeOnExec(got.descriptors[0].get()));
  // In order, and the same pipe: what goes into the first comes out of the second.
  char byte = 0;
  ASSERT_EQ(::write(got.descriptors[0].get(), "x", 1), 1);
  ASSERT_EQ(::read(got.descriptors[1].get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

// Every way descriptors may come wrong is a protocol error, and closes what did come. (A
// receive takes bytes up to and with the next descriptors, so descriptors are out of place
// only when the frame's first bytes came in an earlier receive.)
TEST_F(FrameStreamTest, DescriptorsThatComeWrongBreakTheProtocol) {
  const struct {
    const char* name;
    size_t descriptor_limit;
    size_t with_header;   // descriptors attached to the header's bytes
    size_t with_payload;  // descriptors attached to the payload's bytes, sent apart
    bool header_read_first;
    StreamFailure failure;
  } cases[] = {
      {"more than a frame may carry", wire::kMaxParcelDescriptors, wire::kMaxParcelDescriptors + 1,
       0, false, StreamFailure::kTooManyDescriptors},
      {"with a later byte of the frame", wire::kMaxParcelDescriptors, 0, 1, true,
       StreamFailure::kBadFrame},
      {"to a stream that takes none", 0, 1, 0, false, StreamFailure::kUnwantedDescriptors},
      {"two to a stream that takes one", 1, 2, 0, false, StreamFailure::kUnwantedDescriptors},
  };
  const test_support::Pipe pipe = test_support::makePipe();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    open(test.descriptor_limit);
    const int open_before = test_support::openDescriptorCount();
    const auto head = header(4);
    const uint8_t body[4] = {};
    ASSERT_GT(test_support::sendWithCopies(far_.get(), head, pipe.read_end.get(), test.with_header),
              0);
    if (test.header_read_first) {
      std::optional<Frame> none;
      ASSERT_EQ(near_->receive(&none), kOk);
      ASSERT_EQ(near_->bufferedBytes(), head.size());
    }
    ASSERT_GT(
        test_support::sendWithCopies(far_.get(), body, pipe.read_end.get(), test.with_payload), 0);
    Frame got;
    EXPECT_EQ(read(Clock::now() + 10s, &got), kBadParcel);
    EXPECT_EQ(near_->failureKind(), test.failure);
    EXPECT_EQ(test_support::openDescriptorCount(), open_before);
  }
}

// The bare-descriptor helper reads one frame and leaves the next in the socket.
TEST_F(FrameStreamTest, TheBareDescriptorReaderStopsAtTheFrameEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const UniqueFd reader(fds[0]);
  const UniqueFd writer(fds[1]);
  std::vector<uint8_t> both;
  const std::vector<uint8_t> payload{1, 2, 3};
  ASSERT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kReply, .code = 1}, payload, &both), kOk);
  std::vector<uint8_t> second;
  ASSERT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kReply, .code = 2}, {}, &second), kOk);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_EQ(::send(writer.get(), both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
  wire::FrameHeader got;
  std::vector<uint8_t> got_payload;
  ASSERT_EQ(readFrame(reader.get(), Clock::now() + 10s, &got, &got_payload), kOk);
  EXPECT_EQ(got_payload, payload);
  std::array<uint8_t, 64> rest;
  EXPECT_EQ(::recv(reader.get(), rest.data(), rest.size(), MSG_DONTWAIT),
            static_cast<ssize_t>(second.size()));
}

}  // namespace
}  // namespace quenda
