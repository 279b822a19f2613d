// CallTrace: the calls this process serves, copied into the buffers of the tracers attached
// to it that follow the object called, and nothing at all for an object nobody follows. Every
// serving path reports through answerTransaction (transaction_step.h), which asks follows()
// first: one relaxed load and a comparison.
//
// A TraceBuffer is one tracer's: it follows one object (or, for a tracer that names none,
// every object), is filled by any serving thread under its own short lock, never waiting for
// the tracer; full, it drops and counts. It wakes its loop once per batch: on the first call
// after the loop armed it (it holds that tracer's request and has nothing to send).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "quenda/call_trace.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"

namespace quenda {

class TraceBuffer {
 public:
  // wake runs on the serving thread that adds the first call after armWake(); it must not
  // block.
  // object: the handle of the object whose calls it keeps; empty, every object's.
  TraceBuffer(size_t capacity, bool payload, std::optional<uint32_t> object,
              std::function<void()> wake);
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  bool wantsPayload() const { return payload_; }
  const std::optional<uint32_t>& object() const { return object_; }
  bool follows(uint32_t handle) const { return !object_.has_value() || *object_ == handle; }
  void add(TracedCall call);
  // Moves up to max calls and the dropped count (reset to 0) into *batch.
  void take(size_t max, TraceBatch* batch);
  // Asks for one wake at the next call; false (and nothing armed) when calls are already
  // waiting to be taken.
  [[nodiscard]] bool armWake();

 private:
  const size_t capacity_;
  const bool payload_;
  const std::optional<uint32_t> object_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<TracedCall> calls_;  // guarded by mutex_
  uint64_t dropped_ = 0;          // guarded by mutex_
  bool armed_ = false;            // guarded by mutex_
};

class CallTrace {
 public:
  // Whether a call to the object with this handle is to be recorded: the only cost of tracing
  // on a path that serves a call. While every attached tracer follows the same object, a call
  // to another is told apart here; tracers of several objects send every call on to record(),
  // which keeps each one only where it is followed.
  static bool follows(uint32_t handle) {
    const uint64_t followed = followed_.load(std::memory_order_relaxed);
    return followed == handle || followed == kEveryObject;
  }
  // Whether any tracer is attached.
  static bool active() { return followed_.load(std::memory_order_relaxed) != kNoObject; }

  static void attach(std::shared_ptr<TraceBuffer> buffer);
  static void detach(const TraceBuffer* buffer);

  // Reports a call answered with status: its request payload, its reply payload (empty unless
  // status is kOk), when it began on the system clock and how long it took.
  static void record(const CallerIdentity& caller, const wire::FrameHeader& header,
                     std::span<const uint8_t> request, status_t status,
                     std::span<const uint8_t> reply, std::chrono::system_clock::time_point began,
                     std::chrono::nanoseconds took);

 private:
  // Values of followed_ beyond every handle: nobody traces, or calls to any object may be.
  static constexpr uint64_t kNoObject = uint64_t{1} << 32;
  static constexpr uint64_t kEveryObject = kNoObject + 1;
  static void updateFollowed();

  // A handle, or one of the two values above; written under the buffers' lock.
  inline static std::atomic<uint64_t> followed_{kNoObject};
};

}  // namespace quenda
