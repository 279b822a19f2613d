// The trace parcels: every field is its own entry, so a reader checks each one's type.
#include "quenda/call_trace.h"

namespace quenda {
namespace {

// Bit 0 of the options word in a trace request; any other set bit makes readTraceRequest answer
// kBadValue.
constexpr int32_t kWantsPayload = 1;

// Takes the entry's 32 bits as unsigned, so a written 0xFFFFFFFF comes back as 4294967295 rather
// than -1. *value is stored even when the read fails, and then holds 0.
status_t readUint32(const Parcel& parcel, uint32_t* value) {
  int32_t raw = 0;
  const status_t status = parcel.readInt32(&raw);
  *value = static_cast<uint32_t>(raw);
  return status;
}

// The byte array is read in full before its size is checked, so an oversized payload still moves
// the read position past it before kBadValue is returned.
status_t readPayload(const Parcel& parcel, std::vector<uint8_t>* bytes) {
  if (const status_t status = parcel.readByteArray(bytes); status != kOk)
    return status;
  return bytes->size() > kTracedPayloadBytes ? kBadValue : kOk;
}

// Reads the fields in the order writeTraceBatch writes them. The status goes into a local and
// reaches call->status only after every field has been read.
status_t readCall(const Parcel& reply, TracedCall* call) {
  int32_t status = 0;
  status_t result;
  if ((result = reply.readInt64(&call->time_us)) != kOk ||
      (result = reply.readInt32(&call->pid)) != kOk ||
      (result = readUint32(reply, &call->uid)) != kOk ||
      (result = readUint32(reply, &call->handle)) != kOk ||
      (result = readUint32(reply, &call->code)) != kOk ||
      (result = readUint32(reply, &call->flags)) != kOk ||
      (result = readUint32(reply, &call->request_bytes)) != kOk ||
      (result = readUint32(reply, &call->reply_bytes)) != kOk ||
      (result = reply.readInt32(&status)) != kOk ||
      (result = reply.readInt64(&call->duration_ns)) != kOk ||
      (result = readPayload(reply, &call->request_payload)) != kOk ||
      (result = readPayload(reply, &call->reply_payload)) != kOk) {
    return result;
  }
  call->status = status;
  return kOk;
}

}  // namespace

// The object filter is written last, and only when it is set, so a request without one is exactly
// the older three-entry form.
void writeTraceRequest(const TraceRequest& request, Parcel* data) {
  data->writeInt64(static_cast<int64_t>(request.session));
  data->writeInt32(request.payload ? kWantsPayload : 0);
  data->writeInt32(request.wait_ms);
  if (request.object.has_value())
    data->writeInt32(static_cast<int32_t>(*request.object));
}

status_t readTraceRequest(const Parcel& data, TraceRequest* request) {
  int64_t session = 0;
  int32_t options = 0;
  if (const status_t status = data.readInt64(&session); status != kOk)
    return status;
  if (const status_t status = data.readInt32(&options); status != kOk)
    return status;
  if (const status_t status = data.readInt32(&request->wait_ms); status != kOk)
    return status;
  // Unknown option bits and a negative wait are both refused. The request's other fields are left
  // untouched, except wait_ms, which was already read into it.
  if ((options & ~kWantsPayload) != 0 || request->wait_ms < 0)
    return kBadValue;  // a later option this process does not know
  request->session = static_cast<uint64_t>(session);
  request->payload = (options & kWantsPayload) != 0;
  // Cleared so that a reused request does not keep an object from an earlier read when this one
  // ends after three entries.
  request->object.reset();
  // The object came later than the first three fields: a request that ends before it is an
  // older tracer's, which follows every object. Entries after it are a later tracer's.
  if (data.readPosition() < data.dataSize()) {
    uint32_t object = 0;
    if (const status_t status = readUint32(data, &object); status != kOk)
      return status;
    request->object = object;
  }
  return kOk;
}

// Layout: session, dropped, call count, then each call's twelve entries in readCall's order.
void writeTraceBatch(const TraceBatch& batch, Parcel* reply) {
  reply->writeInt64(static_cast<int64_t>(batch.session));
  reply->writeInt64(static_cast<int64_t>(batch.dropped));
  reply->writeInt32(static_cast<int32_t>(batch.calls.size()));
  for (const TracedCall& call : batch.calls) {
    reply->writeInt64(call.time_us);
    reply->writeInt32(call.pid);
    reply->writeInt32(static_cast<int32_t>(call.uid));
    reply->writeInt32(static_cast<int32_t>(call.handle));
    reply->writeInt32(static_cast<int32_t>(call.code));
    reply->writeInt32(static_cast<int32_t>(call.flags));
    reply->writeInt32(static_cast<int32_t>(call.request_bytes));
    reply->writeInt32(static_cast<int32_t>(call.reply_bytes));
    reply->writeInt32(call.status);
    reply->writeInt64(call.duration_ns);
    reply->writeByteArray(call.request_payload);
    reply->writeByteArray(call.reply_payload);
  }
}

status_t readTraceBatch(const Parcel& reply, TraceBatch* batch) {
  int64_t session = 0;
  int64_t dropped = 0;
  int32_t count = 0;
  status_t status;
  if ((status = reply.readInt64(&session)) != kOk || (status = reply.readInt64(&dropped)) != kOk ||
      (status = reply.readInt32(&count)) != kOk) {
    return status;
  }
  // The count from the wire is bounded before assign allocates that many entries. A negative
  // count, or one over kMaxTraceBatchCalls, is refused.
  if (count < 0 || static_cast<size_t>(count) > kMaxTraceBatchCalls)
    return kBadValue;
  batch->session = static_cast<uint64_t>(session);
  batch->dropped = static_cast<uint64_t>(dropped);
  // If a later call fails to read, batch keeps the calls read so far followed by default-built
  // ones, and only the returned status tells them apart.
  batch->calls.assign(static_cast<size_t>(count), TracedCall{});
  for (TracedCall& call : batch->calls) {
    if ((status = readCall(reply, &call)) != kOk)
      return status;
  }
  return kOk;
}

}  // namespace quenda
