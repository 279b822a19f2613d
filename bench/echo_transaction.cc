// The echo transaction's parcels and frames.
#include "bench/echo_transaction.h"

#include "base/wire_format.h"
#include "runtime/io/frame.h"

namespace quenda::bench {
namespace {

std::vector<uint8_t> frameOf(wire::FrameKind kind, uint32_t code, const Parcel& payload) {
  // The target handle does not change the size; 1 is the first published object.
  const wire::FrameHeader header{.kind = kind,
                                 .length = 0,
                                 .target = kind == wire::FrameKind::kTransaction ? 1u : 0u,
                                 .code = code,
                                 .flags = 0};
  std::vector<uint8_t> frame;
  (void)wire::encodeFrame(header, payload.data(), &frame);  // far below the size limit
  return frame;
}

}  // namespace

Parcel echoRequest() {
  Parcel request;
  request.writeInterfaceToken(String16(kEchoDescriptor));
  request.writeInt32(kEchoValue);
  return request;
}

Parcel echoReply() {
  Parcel reply;
  reply.writeInt32(kEchoValue);
  return reply;
}

std::vector<uint8_t> echoRequestFrame() {
  return frameOf(wire::FrameKind::kTransaction, kEchoCode, echoRequest());
}

std::vector<uint8_t> echoReplyFrame() {
  return frameOf(wire::FrameKind::kReply, 0, echoReply());
}

}  // namespace quenda::bench
