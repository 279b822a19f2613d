// CallTrace: the calls this process serves, copied into the buffers of the tracers attached
// to it, and nothing at all while none is. Every serving path reports through
// answerTransaction (transaction_step.h), which asks active() first: one relaxed load.
//
// A TraceBuffer is one tracer's: filled by any serving thread under its own short lock, never
// waiting for the tracer; full, it drops and counts. It wakes its loop once per batch: on the
// first call after the loop armed it (it holds that tracer's request and has nothing to send).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
  TraceBuffer(size_t capacity, bool payload, std::function<void()> wake);
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  bool wantsPayload() const { return payload_; }
  void add(TracedCall call);
  // Moves up to max calls and the dropped count (reset to 0) into *batch.
  void take(size_t max, TraceBatch* batch);
  // Asks for one wake at the next call; false (and nothing armed) when calls are already
  // waiting to be taken.
  [[nodiscard]] bool armWake();

 private:
  const size_t capacity_;
  const bool payload_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<TracedCall> calls_;  // guarded by mutex_
  uint64_t dropped_ = 0;          // guarded by mutex_
  bool armed_ = false;            // guarded by mutex_
};

class CallTrace {
 public:
  // Whether any tracer is attached: the only cost of tracing on a path that serves a call.
  static bool active() { return attached_.load(std::memory_order_relaxed) != 0; }

  static void attach(std::shared_ptr<TraceBuffer> buffer);
  static void detach(const TraceBuffer* buffer);

  // Reports a call answered with status: its request payload, its reply payload (empty unless
  // status is kOk), when it began on the system clock and how long it took.
  static void record(const CallerIdentity& caller, const wire::FrameHeader& header,
                     std::span<const uint8_t> request, status_t status,
                     std::span<const uint8_t> reply, std::chrono::system_clock::time_point began,
                     std::chrono::nanoseconds took);

 private:
  inline static std::atomic<size_t> attached_{0};
};

}  // namespace quenda
