// The trace transaction's two parcels, written and read the same way by a serving process and
// by whoever traces it. A tracer sends kTraceTransaction to any object of a process; the
// process answers it itself with the calls it served since the tracer's last request
// (docs/wire_format.md). Plain values; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quenda/parcel.h"
#include "quenda/status.h"

namespace quenda {

// A tracer's request: the session its earlier requests opened (0 to open one), whether it
// wants the payload bytes of each call (granted to the same callers as the trace itself), how
// long it may be held when there is nothing to report (the process holds it no longer than
// its own bound): a tracer keeps it inside its transaction limit, and the object the session
// follows, by its handle in the serving process. Without one (a tracer written before the
// field was) the session follows every object of the process; a process written before it
// ignores the field and reports every call, so a tracer still keeps only its object's.
struct TraceRequest {
  uint64_t session = 0;
  bool payload = false;
  int32_t wait_ms = 0;
  std::optional<uint32_t> object;
};

// One served call. Payload bytes are kept only when asked for, at most kTracedPayloadBytes of
// each direction; the sizes are always the whole parcels'.
struct TracedCall {
  int64_t time_us = 0;  // when the call began, on the system clock, in µs since the epoch
  int32_t pid = 0;      // the caller's, from its connection's credentials
  uint32_t uid = 0;
  uint32_t handle = 0;  // the object called: its handle in the serving process
  uint32_t code = 0;
  uint32_t flags = 0;
  uint32_t request_bytes = 0;
  uint32_t reply_bytes = 0;
  status_t status = kOk;
  int64_t duration_ns = 0;
  std::vector<uint8_t> request_payload;
  std::vector<uint8_t> reply_payload;
  friend bool operator==(const TracedCall&, const TracedCall&) = default;
};

inline constexpr size_t kTracedPayloadBytes = 256;
// The most calls one answer carries: with both payloads whole it stays far below the
// parcel limit.
inline constexpr size_t kMaxTraceBatchCalls = 256;

// The answer: the session (a new one when the request named none or one that has ended), the
// calls that were dropped because the tracer's buffer was full since the last answer, and the
// calls in the order they ended.
struct TraceBatch {
  uint64_t session = 0;
  uint64_t dropped = 0;
  std::vector<TracedCall> calls;
};

void writeTraceRequest(const TraceRequest& request, Parcel* data);
[[nodiscard]] status_t readTraceRequest(const Parcel& data, TraceRequest* request);

void writeTraceBatch(const TraceBatch& batch, Parcel* reply);
// kBadValue for more than kMaxTraceBatchCalls calls or a payload over kTracedPayloadBytes:
// the batch comes from another process and is bounded before anything is kept.
[[nodiscard]] status_t readTraceBatch(const Parcel& reply, TraceBatch* batch);

}  // namespace quenda
