// FrameStream: one connected stream socket and everything in flight on it: the frame being
// decoded, bytes (and descriptors) read past the last whole frame, a frame taken but handed
// back, and the reply still going out. Every runtime path that reads or writes frames uses it
// (the client's connection, the serving loop, a worker answering a connection's next calls),
// and a connection changes hands between the loop and a worker by moving its stream.
//
// Reads are bounded (one receive of at most kStreamReadBytes per call) and never block;
// waiting is separate and follows the process's waiting policy (wait_policy.h). Owned by one thread
// at a time; not thread-safe.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "base/wire_format.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"
#include "runtime/io/frame_decoder.h"
#include "runtime/io/frame_descriptors.h"
#include "runtime/waiting/spin_wait.h"

namespace quenda {

using Clock = std::chrono::steady_clock;
// The deadline that never passes.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// The most one read takes from a peer: a larger frame arrives over several reads, so that one
// peer's big frame cannot hold the thread that serves many.
inline constexpr size_t kStreamReadBytes = 64 * 1024;

// A frame ready to go: its bytes (header and payload), and the descriptors its parcel holds,
// which travel with the first byte. The descriptors of the request it answers stay open until
// the whole frame is out, so that closing them does not keep the caller waiting. The request's
// payload buffer comes along too: once the reply is out, the stream decodes the connection's
// next request into it (FrameDecoder::reuse), not into a buffer made anew per call.
struct ReplyFrame {
  std::vector<uint8_t> bytes;
  std::vector<UniqueFd> descriptors;
  std::vector<UniqueFd> request_descriptors;
  std::vector<uint8_t> request_payload;
};

// Why a stream stopped reading: the peer went, or it broke the protocol (and how).
enum class StreamFailure {
  kNone,
  kClosed,               // end of file, or the socket failed
  kBadFrame,             // a header that is no valid frame, or descriptors out of place
  kTooManyDescriptors,   // more descriptors than one frame may carry
  kUnwantedDescriptors,  // more descriptors than the stream takes with one frame
};

// Where a stream's output is charged while its peer has not read it (see
// FrameStream::chargeTo): a server that bounds what each user's clients leave unread (the
// registry daemon) implements it. Called on the thread that holds the stream.
class OutputAccount {
 public:
  virtual ~OutputAccount() = default;
  // True when uid may have bytes more waiting to be read; they are then charged.
  [[nodiscard]] virtual bool chargeOutput(uid_t uid, size_t bytes) = 0;
  virtual void releaseOutput(uid_t uid, size_t bytes) = 0;
};

class FrameStream {
 public:
  // descriptor_limit: how many descriptors one frame may carry here (at most
  // wire::kMaxParcelDescriptors); more is a protocol error, so that no peer can make a
  // stream that takes few hold a frame's worth.
  explicit FrameStream(UniqueFd socket, size_t descriptor_limit = wire::kMaxParcelDescriptors);
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  int fd() const { return socket_.get(); }

  // Gives the next whole frame when there is one: a handed-back frame first, then one
  // decoded from the bytes held past the last frame, then from at most one receive. kOk with
  // *frame empty: nothing whole yet (bufferedBytes() tells a partial frame). On a failure
  // (kDeadObject when the peer went, kBadParcel or kTooLarge for a protocol error; see
  // failureKind()) the stream is spent: every later call fails the same way and every
  // descriptor it held is closed.
  [[nodiscard]] status_t receive(std::optional<Frame>* frame);
  // Gives frame back: the next receive() returns it first.
  void handBack(Frame frame);
  // Whether input is held that receive() will look at before reading the socket.
  bool holdsInput() const;
  // Bytes of the frame being decoded.
  size_t bufferedBytes() const { return decoder_.bufferedBytes(); }
  StreamFailure failureKind() const { return failure_kind_; }
  status_t failure() const { return failure_; }

  // Waits under its waiter's plan (wait_policy.h, spin_wait.h) for input, as judged by budget, then
  // asleep until deadline: kOk when input (or end of file, or an error) is there, kTimedOut
  // when the deadline passed first. What it saw is recorded in budget. With hold, a waiter
  // that would sleep only for a while (a worker keeping a connection) asks hold whether
  // sleeping has paid lately, and looks once without sleeping when it has not.
  [[nodiscard]] status_t awaitInput(SpinBudget& budget, Clock::time_point deadline,
                                    SpinBudget* hold = nullptr);

  // Lets a wait for input of at least bound sleep in the receive itself, which then takes
  // what comes by the same system call that waited for it (where a poll and a receive were
  // two): the socket loses O_NONBLOCK and gets bound as its receive timeout, while every
  // other read and write of the stream stays non-blocking (MSG_DONTWAIT). Once per stream;
  // later calls do nothing. On a failure the stream waits in poll, as before.
  [[nodiscard]] status_t sleepInReceive(std::chrono::microseconds bound);

  // Reads one whole frame, waiting under budget's plan up to deadline.
  // kTimedOut when the deadline passed first; otherwise as receive().
  [[nodiscard]] status_t readFrame(SpinBudget& budget, Clock::time_point deadline, Frame* frame);

  // Takes reply as the output to send; REQUIRES: no output is pending.
  void queue(ReplyFrame reply);
  // The output to send next, empty, in the storage the last one left (what a reply of the
  // usual size needs): fill it, then flush(). REQUIRES: no output is pending.
  ReplyFrame& nextOutput();
  // Sends what the socket takes now of the pending output, without waiting: kDone once it is
  // all out (the stream keeps small storage for the next one), kFull while the socket takes
  // no more, kFailed when the peer went or the socket failed.
  enum class Flush { kDone, kFull, kFailed };
  [[nodiscard]] Flush flush();
  bool writing() const { return sent_ < output_.bytes.size(); }

  // Writes one frame whole (header with the payload's length, payload and descriptors),
  // waiting for room up to deadline. kTooLarge (nothing sent) for a payload over
  // kMaxParcelBytes or too many descriptors; kDeadObject; kTimedOut. After a failure part of
  // the frame may have gone out; *nothing_sent (when given) says whether none did.
  [[nodiscard]] status_t writeFrame(const wire::FrameHeader& header,
                                    std::span<const uint8_t> payload,
                                    std::span<const int> descriptors, Clock::time_point deadline,
                                    bool* nothing_sent = nullptr);
  // Writes frames, whole frames encoded one after the other (wire::appendFrame), in as few
  // writes as the socket takes them, as writeFrame does; descriptors travel with the first
  // byte, so they belong to the first frame. kTooLarge (nothing sent) for too many
  // descriptors.
  [[nodiscard]] status_t writeFrames(std::span<const uint8_t> frames,
                                     std::span<const int> descriptors, Clock::time_point deadline,
                                     bool* nothing_sent = nullptr);

  // ---- Charged output (frame_stream_charge.cc) ----
  // A reply stays charged until the peer has read it, not only until it has left the
  // process: a reply that fits the socket's buffer would otherwise let a peer that never
  // reads hold that much of the kernel's memory on every connection, uncounted. What was
  // read is released at the next charge, the rest by releaseCharge() or when the stream
  // goes. A charged stream stays on its account's thread.
  ~FrameStream();
  // Charges this stream's output to uid in account (not owned; outlives the stream).
  void chargeTo(OutputAccount* account, uid_t uid);
  // Releases what the peer has read of earlier output, then charges bytes more: false, with
  // nothing more charged, when the account refuses them. True without an account.
  [[nodiscard]] bool charge(size_t bytes);
  // Releases what the peer has read of earlier output: the account then shows what a charge
  // made now would find, before the reply to charge is made.
  void releaseRead();
  // Releases everything charged.
  void releaseCharge();

 private:
  status_t decode(std::span<const uint8_t>* input, std::vector<UniqueFd>* descriptors,
                  std::optional<Frame>* frame);
  status_t fail(status_t status, StreamFailure kind);
  // One receive from the socket, without waiting, judged as a stream must: a failure spends
  // the stream. *bytes is 0 when nothing was there.
  status_t receiveFromSocket(std::span<uint8_t> chunk, std::vector<UniqueFd>* descriptors,
                             size_t* bytes, ReceiveWait wait = ReceiveWait::kNever);
  // Moves what the socket has now (or, waiting, within the receive timeout) into the held
  // input, when none is held. True when input is held afterwards or the stream failed: what a
  // waiter looks for.
  bool pull(ReceiveWait wait = ReceiveWait::kNever);
  // The sleep of awaitInput(), up to deadline.
  status_t sleepForInput(Clock::time_point deadline);

  UniqueFd socket_;
  FrameDecoder decoder_;
  // Read past the end of the last frame: the rest of that receive, with its descriptors.
  std::vector<uint8_t> held_;
  size_t held_from_ = 0;
  std::vector<UniqueFd> held_descriptors_;
  std::unique_ptr<Frame> handed_back_;
  ReplyFrame output_;
  size_t sent_ = 0;
  status_t failure_ = kOk;
  StreamFailure failure_kind_ = StreamFailure::kNone;
  size_t descriptor_limit_;
  // The socket's receive timeout once sleepInReceive() set it; zero: waits poll.
  std::chrono::microseconds receive_timeout_{0};
  // Charged output.
  OutputAccount* account_ = nullptr;
  uid_t account_uid_ = 0;
  size_t charged_ = 0;
};

// The one whole-frame write, for a stream and for a peer that holds a bare descriptor:
// header (its length taken from payload), payload and descriptors, as FrameStream::writeFrame.
[[nodiscard]] status_t writeWholeFrame(int fd, const wire::FrameHeader& header,
                                       std::span<const uint8_t> payload,
                                       std::span<const int> descriptors, Clock::time_point deadline,
                                       bool* nothing_sent = nullptr);

// Writes pieces whole, waiting for room up to deadline, the descriptors with the first byte
// (pieces is moved on as it goes out): kOk, kDeadObject or kTimedOut, as writeWholeFrame.
[[nodiscard]] status_t writeWhole(int fd, std::span<iovec> pieces, std::span<const int> descriptors,
                                  Clock::time_point deadline, bool* nothing_sent);

// kOk when fd became ready for events (or reports an error or hang-up) before deadline,
// else kTimedOut; kDeadObject when poll fails.
[[nodiscard]] status_t waitForEvents(int fd, short events, Clock::time_point deadline);

}  // namespace quenda
