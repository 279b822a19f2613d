// OutputBuffer: one vector with a send position. Sent bytes are dropped when the buffer
// drains or when they are the larger part, so memory follows what is pending, and a large
// reply's storage is given back once it is gone instead of lingering per connection.
#include "registry/daemon/output_buffer.h"

namespace quenda {
namespace {

// Storage up to this size is kept for reuse when the buffer drains; larger is released.
constexpr size_t kRetainedCapacity = 64 * 1024;

}  // namespace

status_t OutputBuffer::append(std::span<const uint8_t> bytes) {
  if (bytes.size() > max_pending_ - pending().size())
    return kNoMemory;
  if (sent_ > 0 && sent_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(sent_));
    sent_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return kOk;
}

void OutputBuffer::consume(size_t count) {
  sent_ += count;
  if (sent_ < bytes_.size())
    return;
  sent_ = 0;
  if (bytes_.capacity() > kRetainedCapacity)
    bytes_ = std::vector<uint8_t>();  // releases the storage; "= {}" would keep it
  else
    bytes_.clear();
}

}  // namespace quenda
