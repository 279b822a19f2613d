// One transaction, from request bytes to reply bytes. The calling identity is set for exactly
// the length of the call, so that the object sees who sent it. Every served call passes here,
// so this is where it is reported to the process's tracers, while any is attached.
#include "runtime/serving/transaction_step.h"

#include <algorithm>
#include <chrono>

#include "base/reply_later.h"
#include "base/wire_format.h"
#include "quenda/parcel.h"
#include "runtime/serving/call_trace.h"

namespace quenda {

void encodeReplyFrame(status_t status, std::span<const uint8_t> payload,
                      std::vector<uint8_t>* out) {
  if (status != kOk)
    payload = {};
  if (wire::encodeFrame({.kind = wire::FrameKind::kReply, .code = static_cast<uint32_t>(status)},
                        payload, out) != kOk)
    encodeReplyFrame(kTooLarge, {}, out);
}

void answerTransaction(IBinder* target, const CallerIdentity& caller, Frame&& request,
                       ReplyFrame* out) {
  const wire::FrameHeader& header = request.header;
  // Closed on return unless the data parcel takes them.
  std::vector<UniqueFd> descriptors = std::move(request.descriptors);
  out->descriptors.clear();
  // Flags this release does not know may change what the caller expects: not run, refused.
  if ((header.flags & ~kKnownTransactionFlags) != 0)
    return encodeReplyFrame(kBadValue, {}, &out->bytes);
  const bool oneway = (header.flags & kFlagOneway) != 0;
  if (target == nullptr) {
    out->bytes.clear();
    if (!oneway)
      encodeReplyFrame(kNameNotFound, {}, &out->bytes);
    return;
  }
  const bool traced = CallTrace::follows(header.target);
  std::chrono::system_clock::time_point began_at;
  std::chrono::steady_clock::time_point began;
  if (traced) {
    began_at = std::chrono::system_clock::now();
    began = std::chrono::steady_clock::now();
  }
  Parcel data;
  data.setData(std::move(request.payload));
  data.setFileDescriptors(std::move(descriptors));
  Parcel reply;
  status_t status;
  {
    ScopedCallingIdentity as_caller(caller);
    status = target->sendTransaction(header.code, data, &reply, header.flags);
  }
  // A reply that shares the request's descriptors holds them alone once the request lets go,
  // and they go out as they came, without a duplicate. Otherwise the request's are closed
  // after the reply has gone: a close is a system call the caller need not wait for.
  if (data.hasFileDescriptors() && &data.fileDescriptors() == &reply.fileDescriptors())
    data.clear();
  else
    out->request_descriptors = data.takeFileDescriptors();
  if (status == kOk && (reply.dataSize() > wire::kMaxParcelBytes ||
                        reply.fileDescriptors().size() > wire::kMaxParcelDescriptors))
    status = kTooLarge;
  // A request its object holds to answer later is not reported: that answer never comes here.
  if (traced && status != kReplyLater) {
    CallTrace::record(caller, header, data.data(), status,
                      status == kOk ? reply.data() : std::span<const uint8_t>(), began_at,
                      std::chrono::steady_clock::now() - began);
  }
  out->request_payload = data.takeData();
  // A one-way call is answered with nothing at all: the stream has no output to send, and
  // reads the connection's next frame once this one has run.
  if (oneway) {
    out->bytes.clear();
    return;
  }
  encodeReplyFrame(status, reply.data(), &out->bytes);
  if (status == kOk)
    out->descriptors = reply.takeFileDescriptors();
}

}  // namespace quenda
