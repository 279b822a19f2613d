// Transaction delivery inside the daemon. The calling identity is set for exactly the length
// of the call, so the registry attributes a registration to the connection that made it.
#include "registry/daemon/request_dispatch.h"

#include "base/wire_format.h"
#include "quenda/parcel.h"

namespace quenda {

void appendReplyFrame(status_t status, std::span<const uint8_t> payload,
                      std::vector<uint8_t>* out) {
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kReply;
  header.length = static_cast<uint32_t>(payload.size());
  header.code = static_cast<uint32_t>(status);
  const size_t start = out->size();
  out->resize(start + wire::kFrameHeaderSize);
  wire::encodeFrameHeader(header, std::span<uint8_t, wire::kFrameHeaderSize>(
                                      out->data() + start, wire::kFrameHeaderSize));
  out->insert(out->end(), payload.begin(), payload.end());
}

void answerTransaction(IBinder& registry, const CallerIdentity& caller,
                       const wire::FrameHeader& header, std::span<const uint8_t> payload,
                       std::vector<uint8_t>* out) {
  if (header.target != wire::kRegistryHandle) {
    appendReplyFrame(kNameNotFound, {}, out);
    return;
  }
  Parcel data;
  data.setData(payload);
  Parcel reply;
  status_t status;
  {
    ScopedCallingIdentity as_caller(caller);
    status = registry.sendTransaction(header.code, data, &reply, header.flags);
  }
  if (status != kOk) {
    appendReplyFrame(status, {}, out);
    return;
  }
  if (reply.dataSize() > wire::kMaxParcelBytes) {
    appendReplyFrame(kTooLarge, {}, out);
    return;
  }
  appendReplyFrame(kOk, reply.data(), out);
}

}  // namespace quenda
