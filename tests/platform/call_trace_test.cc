// The trace parcels: what a serving process writes, a tracer reads back the same, and a batch
// from a peer that breaks a bound is refused before anything of it is kept.
#include "quenda/call_trace.h"

#include <gtest/gtest.h>

#include "quenda/parcel.h"

namespace quenda {
namespace {

TracedCall sampleCall(size_t payload_bytes) {
  TracedCall call;
  call.time_us = 1'765'000'000'000'000;
  call.pid = 4242;
  call.uid = 1000;
  call.handle = 3;
  call.code = 0x5F444D50;
  call.flags = 1;
  call.request_bytes = 700;
  call.reply_bytes = 12;
  call.status = kPermissionDenied;
  call.duration_ns = 123'456;
  call.request_payload.assign(payload_bytes, 0xAB);
  call.reply_payload.assign(payload_bytes / 2, 0x01);
  return call;
}

TEST(CallTraceTest, RequestAndBatchReadBackAsWritten) {
  // With an object and without one (an older tracer's request, which follows every object);
  // a handle past 2^31 keeps its bits.
  for (const std::optional<uint32_t> object :
       {std::optional<uint32_t>(), std::optional<uint32_t>(0xFFFF'FFF0)}) {
    Parcel data;
    writeTraceRequest(
        {.session = (uint64_t{1} << 40) + 7, .payload = true, .wait_ms = 900, .object = object},
        &data);
    TraceRequest request{.object = 5};
    ASSERT_EQ(readTraceRequest(data, &request), kOk);
    EXPECT_EQ(request.session, (uint64_t{1} << 40) + 7);
    EXPECT_TRUE(request.payload);
    EXPECT_EQ(request.wait_ms, 900);
    EXPECT_EQ(request.object, object);
  }

  TraceBatch batch{.session = 9, .dropped = 5, .calls = {sampleCall(0), sampleCall(16)}};
  Parcel reply;
  writeTraceBatch(batch, &reply);
  TraceBatch read;
  ASSERT_EQ(readTraceBatch(reply, &read), kOk);
  EXPECT_EQ(read.session, 9u);
  EXPECT_EQ(read.dropped, 5u);
  EXPECT_EQ(read.calls, batch.calls);
}

struct BadBatch {
  const char* what;
  size_t calls;
  size_t payload_bytes;
};

class CallTraceBoundsTest : public ::testing::TestWithParam<BadBatch> {};

TEST_P(CallTraceBoundsTest, IsRefused) {
  TraceBatch batch;
  batch.calls.assign(GetParam().calls, sampleCall(GetParam().payload_bytes));
  Parcel reply;
  writeTraceBatch(batch, &reply);
  TraceBatch read;
  EXPECT_EQ(readTraceBatch(reply, &read), kBadValue);
}

INSTANTIATE_TEST_SUITE_P(Bounds, CallTraceBoundsTest,
                         ::testing::Values(BadBatch{"too_many_calls", kMaxTraceBatchCalls + 1, 0},
                                           BadBatch{"payload_too_long", 1,
                                                    kTracedPayloadBytes + 1}),
                         [](const auto& test) { return std::string(test.param.what); });

TEST(CallTraceTest, RequestWithAnUnknownOptionIsRefused) {
  Parcel data;
  data.writeInt64(0);
  data.writeInt32(2);  // an option this side does not know
  data.writeInt32(0);
  TraceRequest request;
  EXPECT_EQ(readTraceRequest(data, &request), kBadValue);
}

}  // namespace
}  // namespace quenda
