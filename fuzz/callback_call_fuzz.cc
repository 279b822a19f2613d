// Fuzzes one call of a service that takes a listener, answered as a serving process answers
// it (answerTransaction): the frame's flags and code and the whole payload come from the
// input. A frame with a flag this release does not know is refused with bad value and never
// reaches a handler; a one-way frame is answered with nothing at all; any other gets exactly
// one well-formed reply frame. An object reference where the listener stands reaches the
// handler only as a proxy over an object, never a null one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "callback_call.h"
#include "quenda/calling_identity.h"
#include "runtime/io/frame.h"
#include "runtime/serving/transaction_step.h"

namespace {

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// Set by a handler: whether the frame reached one.
bool g_handled = false;

class Ticker : public quenda::fuzz::TickerServer {
 protected:
  quenda::status_t subscribe(quenda::fuzz::TickListenerProxy listener) override {
    check(listener.remote() != nullptr);
    g_handled = true;
    return quenda::kOk;
  }
  quenda::status_t fire(int32_t, const quenda::sp<quenda::IBinder>&) override {
    g_handled = true;
    return quenda::kOk;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  // The first byte's bits are the flags (bit 7 standing for a later release's 0x100), the
  // second picks the code: the two methods, one the object does not know, the descriptor query.
  const uint32_t flags = (data[0] & 0x7Fu) | ((data[0] & 0x80u) << 1);
  constexpr uint32_t kCodes[] = {1, 2, 3, quenda::kInterfaceQueryTransaction};
  const uint32_t code = kCodes[data[1] % 4];
  const std::span<const uint8_t> payload(data + 2, size - 2);
  static quenda::sp<Ticker>* ticker = new quenda::sp<Ticker>(quenda::sp<Ticker>::make());

  quenda::wire::FrameHeader header;
  header.target = 1;
  header.code = code;
  header.flags = flags;
  header.length = static_cast<uint32_t>(payload.size());
  quenda::ReplyFrame reply;
  g_handled = false;
  quenda::Frame request{header, std::vector<uint8_t>(payload.begin(), payload.end()), {}};
  quenda::answerTransaction(ticker->get(), quenda::CallerIdentity{}, std::move(request), &reply);

  if ((flags & ~quenda::kKnownTransactionFlags) != 0) {
    check(!g_handled);
    check(reply.bytes.size() == quenda::wire::kFrameHeaderSize);
  } else if ((flags & quenda::kFlagOneway) != 0) {
    check(reply.bytes.empty() && reply.descriptors.empty());
    return 0;
  }
  check(reply.bytes.size() >= quenda::wire::kFrameHeaderSize);
  quenda::wire::FrameHeader answer;
  check(quenda::wire::decodeFrameHeader(std::span<const uint8_t, quenda::wire::kFrameHeaderSize>(
                                            reply.bytes.data(), quenda::wire::kFrameHeaderSize),
                                        &answer) == quenda::kOk);
  check(answer.kind == quenda::wire::FrameKind::kReply);
  check(answer.length == reply.bytes.size() - quenda::wire::kFrameHeaderSize);
  if ((flags & ~quenda::kKnownTransactionFlags) != 0)
    check(static_cast<quenda::status_t>(answer.code) == quenda::kBadValue);
  return 0;
}
