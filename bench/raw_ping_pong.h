// The yardstick for transaction figures: a child process that answers each request on an
// AF_UNIX stream socket with a fixed reply, by plain blocking reads and writes and nothing
// else (no framing checks, no polls, no deadlines); or, to weigh what a descriptor costs the
// kernel, by sendmsg and recvmsg, with or without a descriptor each way. The bytes are the
// caller's: the frames of the transaction being compared, so both sides move the same bytes.
// Move-only. The destructor closes the socket, on which the child exits, and reaps it by pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "base/child_process.h"
#include "base/unique_fd.h"

namespace quenda::bench {

class RawPingPong {
 public:
  RawPingPong() = default;
  RawPingPong(RawPingPong&& other) noexcept = default;
  // The child this one held is killed and reaped (ChildProcess's move).
  RawPingPong& operator=(RawPingPong&& other) noexcept = default;
  RawPingPong(const RawPingPong&) = delete;
  RawPingPong& operator=(const RawPingPong&) = delete;
  ~RawPingPong();

  // Forks the answering child; it runs where the calling thread may run (see cpu_pin.h).
  // False when no socket or process could be made.
  [[nodiscard]] static bool start(std::vector<uint8_t> request, std::vector<uint8_t> reply,
                                  RawPingPong* started);
  // The same by sendmsg and recvmsg (with room for a descriptor on every receive, as a
  // transport that takes descriptors reads), carrying none.
  [[nodiscard]] static bool startWithMessages(std::vector<uint8_t> request,
                                              std::vector<uint8_t> reply, RawPingPong* started);
  // The same by sendmsg and recvmsg, with descriptor (kept open here) attached to every
  // request, which the child sends back with its reply and then closes.
  [[nodiscard]] static bool startWithDescriptor(std::vector<uint8_t> request,
                                                std::vector<uint8_t> reply, UniqueFd descriptor,
                                                RawPingPong* started);

  pid_t pid() const { return child_.pid(); }
  // Sends the request and reads the whole reply; false when the child is gone.
  bool roundTrip();
  // Median over `batches` of the time per round trip in a batch of `per_batch`, in
  // nanoseconds; 0 when a round trip failed.
  double nanosPerRoundTrip(int batches, int per_batch);

 private:
  ChildProcess child_;
  UniqueFd socket_;
  enum class Calls { kReadWrite, kMessages };
  [[nodiscard]] static bool startChild(std::vector<uint8_t> request, std::vector<uint8_t> reply,
                                       Calls calls, UniqueFd descriptor, RawPingPong* started);

  Calls calls_ = Calls::kReadWrite;
  UniqueFd descriptor_;  // invalid: the frames carry none
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_buffer_;
};

}  // namespace quenda::bench
