// The process's attached trace buffers, behind one lock that a served call takes only while
// some tracer follows its object (or tracers of several objects are attached).
#include "runtime/serving/call_trace.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/no_destructor.h"

namespace quenda {
namespace {

// Holds every attached tracer's buffer. attach() and detach() change the list and recompute
// followed_ under mutex; record() walks the list under the same mutex.
struct Attached {
  std::mutex mutex;
  std::vector<std::shared_ptr<TraceBuffer>> buffers;  // guarded by mutex
};

// Serving threads may still report while the process exits.
Attached& attached() {
  static NoDestructor<Attached> instance;
  return *instance;
}

// Copies at most kTracedPayloadBytes from the front of bytes; a shorter span is copied whole, and
// an empty one gives an empty vector.
std::vector<uint8_t> payloadHead(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.begin(),
                              bytes.begin() + std::min(bytes.size(), kTracedPayloadBytes));
}

}  // namespace

TraceBuffer::TraceBuffer(size_t capacity, bool payload, std::optional<uint32_t> object,
                         std::function<void()> wake)
    : capacity_(capacity), payload_(payload), object_(object), wake_(std::move(wake)) {}

// The wake decision is made under mutex_ but wake_ runs after the lock is released. Clearing
// armed_ means only the first add after armWake() wakes, whether that call was kept or dropped.
void TraceBuffer::add(TracedCall call) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (calls_.size() >= capacity_) {
      ++dropped_;
    } else {
      calls_.push_back(std::move(call));
    }
    wake = std::exchange(armed_, false);
  }
  if (wake && wake_)
    wake_();
}

// Moves out the oldest min(max, waiting) calls. For example, max 10 with 3 waiting hands over all
// 3 and empties the buffer. The dropped count is handed over and reset even when no call moves.
void TraceBuffer::take(size_t max, TraceBatch* batch) {
  std::lock_guard lock(mutex_);
  const size_t count = std::min(max, calls_.size());
  batch->calls.assign(std::make_move_iterator(calls_.begin()),
                      std::make_move_iterator(calls_.begin() + static_cast<ptrdiff_t>(count)));
  calls_.erase(calls_.begin(), calls_.begin() + static_cast<ptrdiff_t>(count));
  batch->dropped = std::exchange(dropped_, 0);
}

bool TraceBuffer::armWake() {
  std::lock_guard lock(mutex_);
  // An armed wake fires only on a later add, so a tracer with calls or drops already waiting must
  // take them now.
  if (!calls_.empty() || dropped_ > 0)
    return false;
  armed_ = true;
  return true;
}

// REQUIRES: the buffers' lock held. A call that read the value before it changed may still
// come to record(), which looks at the buffers themselves.
void CallTrace::updateFollowed() {
  const std::vector<std::shared_ptr<TraceBuffer>>& buffers = attached().buffers;
  uint64_t followed = kNoObject;
  for (const std::shared_ptr<TraceBuffer>& buffer : buffers) {
    // Folds every buffer into one value. Buffers following 7 and 7 give 7, buffers following 7 and
    // 9 give kEveryObject, and any buffer without an object gives kEveryObject. With no buffers
    // the value stays kNoObject.
    const uint64_t object = buffer->object().has_value() ? *buffer->object() : kEveryObject;
    followed = followed == kNoObject || followed == object ? object : kEveryObject;
  }
  followed_.store(followed, std::memory_order_relaxed);
}

void CallTrace::attach(std::shared_ptr<TraceBuffer> buffer) {
  Attached& all = attached();
  std::lock_guard lock(all.mutex);
  all.buffers.push_back(std::move(buffer));
  updateFollowed();
}

void CallTrace::detach(const TraceBuffer* buffer) {
  Attached& all = attached();
  std::lock_guard lock(all.mutex);
  // Removes every entry holding that address; a buffer not attached leaves the list unchanged.
  std::erase_if(all.buffers, [buffer](const auto& held) { return held.get() == buffer; });
  updateFollowed();
}

void CallTrace::record(const CallerIdentity& caller, const wire::FrameHeader& header,
                       std::span<const uint8_t> request, status_t status,
                       std::span<const uint8_t> reply, std::chrono::system_clock::time_point began,
                       std::chrono::nanoseconds took) {
  TracedCall call;
  call.time_us =
      std::chrono::duration_cast<std::chrono::microseconds>(began.time_since_epoch()).count();
  call.pid = caller.pid;
  call.uid = caller.uid;
  call.handle = header.target;
  call.code = header.code;
  call.flags = header.flags;
  call.request_bytes = static_cast<uint32_t>(request.size());
  call.reply_bytes = static_cast<uint32_t>(reply.size());
  call.status = status;
  call.duration_ns = took.count();
  Attached& all = attached();
  std::lock_guard lock(all.mutex);
  // The process-wide lock is held while each buffer's add() takes that buffer's own lock. Each
  // followed buffer gets its own copy, with payload heads only where wanted.
  for (const std::shared_ptr<TraceBuffer>& buffer : all.buffers) {
    if (!buffer->follows(header.target))
      continue;
    TracedCall copy = call;
    if (buffer->wantsPayload()) {
      copy.request_payload = payloadHead(request);
      copy.reply_payload = payloadHead(reply);
    }
    buffer->add(std::move(copy));
  }
}

}  // namespace quenda
