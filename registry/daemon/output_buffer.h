// OutputBuffer: the bytes a connection still owes its peer, with a hard bound on what may be
// pending. A peer that stops reading makes the bound refuse more output, and its owner then
// drops the peer: the daemon never waits for a reader, and the memory held for one stays a
// small multiple of the bound. Owned by one connection; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quenda/status.h"

namespace quenda {

class OutputBuffer {
 public:
  explicit OutputBuffer(size_t max_pending) : max_pending_(max_pending) {}

  // Queues bytes after the ones pending. kNoMemory (and nothing queued) when the pending
  // bytes would exceed the bound.
  [[nodiscard]] status_t append(std::span<const uint8_t> bytes);
  // The bytes to send next.
  std::span<const uint8_t> pending() const {
    return std::span<const uint8_t>(bytes_).subspan(sent_);
  }
  // Marks the first count pending bytes as sent. REQUIRES: count <= pending().size().
  void consume(size_t count);

  bool empty() const { return sent_ == bytes_.size(); }
  size_t maxPending() const { return max_pending_; }
  // Bytes of memory held, pending or not.
  size_t reservedBytes() const { return bytes_.capacity(); }

 private:
  const size_t max_pending_;
  std::vector<uint8_t> bytes_;
  size_t sent_ = 0;  // bytes_[0, sent_) are already on their way
};

}  // namespace quenda
