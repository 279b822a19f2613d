// The two socket calls that carry a frame's descriptors beside its bytes (SCM_RIGHTS), for
// every path that reads or writes frames. A sender attaches a frame's descriptors to the call
// that sends the frame's first byte; a receiver owns, as close-on-exec UniqueFds, every
// descriptor that arrives, from the moment it arrives. Stateless; safe on any thread.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

// Sends as much of pieces as the socket takes now (MSG_DONTWAIT, never SIGPIPE), with
// descriptors as ancillary data when there are any. Returns what sendmsg returns (errno set
// on -1); when any byte went out, so did every descriptor. More than
// wire::kMaxParcelDescriptors descriptors send nothing (EMSGSIZE).
[[nodiscard]] ssize_t sendWithDescriptors(int fd, std::span<const iovec> pieces,
                                          std::span<const int> descriptors);
// The same for one run of bytes.
[[nodiscard]] ssize_t sendWithDescriptors(int fd, std::span<const uint8_t> bytes,
                                          std::span<const int> descriptors);

// What one receive gave.
struct Received {
  // kOk; kDeadObject at end of file or when the socket failed; kBadParcel when the ancillary
  // data was cut short (MSG_CTRUNC: more descriptors came than one frame may carry, or the
  // process ran out of descriptors), which breaks the protocol.
  status_t status = kOk;
  size_t bytes = 0;  // 0 with kOk: nothing to read now
};

// How a receive waits: not at all, or, on a socket without O_NONBLOCK, asleep for as long
// as the socket's receive timeout (SO_RCVTIMEO) lets it.
enum class ReceiveWait { kNever, kUntilTimeout };

// Receives what is there, up to into.size() bytes, without waiting unless wait says so (EINTR
// is retried), and appends the descriptors that came with those bytes to *descriptors,
// close-on-exec. The kernel hands over the descriptors of at most one send per receive, and
// that send's bytes are the last ones received. On a failure every descriptor received with
// it is closed. bytes is 0 with kOk when nothing came (or the timeout ran out first).
[[nodiscard]] Received receiveWithDescriptors(int fd, std::span<uint8_t> into,
                                              std::vector<UniqueFd>* descriptors,
                                              ReceiveWait wait = ReceiveWait::kNever);

}  // namespace quenda
