// Trace sessions on a loop of the test's own, with calls reported as the serving paths report
// them: who may trace, which calls each session keeps, the buffer's bound and its dropped
// count, and a held request answered by the first call or at the end of its wait.
#include "runtime/serving/trace_sessions.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quenda/parcel.h"
#include "runtime/serving/call_trace.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOwner = 1000;

std::vector<uint8_t> requestBytes(uint64_t session, int32_t wait_ms,
                                  std::optional<uint32_t> object = std::nullopt) {
  Parcel data;
  writeTraceRequest({.session = session, .payload = false, .wait_ms = wait_ms, .object = object},
                    &data);
  const std::span<const uint8_t> bytes = data.data();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TraceBatch batchOf(std::span<const uint8_t> bytes) {
  Parcel reply;
  reply.setData(bytes);
  TraceBatch batch;
  EXPECT_EQ(readTraceBatch(reply, &batch), kOk);
  return batch;
}

void reportCall(uint32_t code, uint32_t handle = 2) {
  const wire::FrameHeader header{
      .kind = wire::FrameKind::kTransaction, .target = handle, .code = code};
  const CallerIdentity caller{.uid = 7, .pid = 77, .connection = 5};
  CallTrace::record(caller, header, {}, kOk, {}, std::chrono::system_clock::now(), 1us);
}

class TraceSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(loop_.init(), kOk); }

  TraceSessions& sessions(TraceSessions::Options options) {
    options.owner = kOwner;
    sessions_.emplace(loop_, options,
                      [this](uint64_t connection, status_t status, std::span<const uint8_t> reply) {
                        answered_connection_ = connection;
                        answered_status_ = status;
                        answered_.assign(reply.begin(), reply.end());
                        loop_.stop();
                      });
    return *sessions_;
  }

  // Opens a session as caller, following object (every object when empty), and gives its
  // number (0 when refused).
  uint64_t open(TraceSessions& trace, const CallerIdentity& caller, status_t* status,
                std::optional<uint32_t> object = std::nullopt) {
    std::vector<uint8_t> reply;
    EXPECT_FALSE(trace.onRequest(caller, requestBytes(0, 0, object), status, &reply));
    return *status == kOk ? batchOf(reply).session : 0;
  }

  EventLoop loop_;
  std::optional<TraceSessions> sessions_;
  uint64_t answered_connection_ = 0;
  status_t answered_status_ = kBadValue;
  std::vector<uint8_t> answered_;
};

TEST_F(TraceSessionsTest, OnlyRootAndTheOwnerMayTraceAndNothingIsRecordedForOthers) {
  struct Case {
    uid_t caller;
    status_t status;
  };
  for (const Case& c : {Case{0, kOk}, Case{kOwner, kOk}, Case{kOwner + 1, kPermissionDenied}}) {
    SCOPED_TRACE(c.caller);
    TraceSessions& trace = sessions({});
    status_t status = kOk;
    open(trace, {.uid = c.caller, .pid = 1, .connection = 1}, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(trace.sessionCount(), c.status == kOk ? 1u : 0u);
    EXPECT_EQ(CallTrace::active(), c.status == kOk);
    sessions_.reset();
    EXPECT_FALSE(CallTrace::active());
  }
}

// A call is looked at only when some session follows its object (CallTrace::follows, as the
// serving paths ask it), and each session keeps its own object's calls: a session that names
// none (an older tracer's) keeps every object's.
TEST_F(TraceSessionsTest, EachSessionKeepsTheCallsOfTheObjectItFollows) {
  constexpr std::optional<uint32_t> kEvery;
  struct Case {
    const char* what;
    std::vector<std::optional<uint32_t>> follow;  // one session each
    std::vector<uint32_t> looked_at;              // of the handles 1 to 4
    std::vector<std::vector<uint32_t>> kept;      // the handles of each session's calls
  };
  const Case cases[] = {
      {"one object", {2}, {2}, {{2}}},
      {"one object twice", {3, 3}, {3}, {{3}, {3}}},
      {"two objects", {2, 3}, {1, 2, 3, 4}, {{2}, {3}}},
      {"every object", {kEvery}, {1, 2, 3, 4}, {{1, 2, 3, 4}}},
      {"one object and every object", {4, kEvery}, {1, 2, 3, 4}, {{4}, {1, 2, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceSessions& trace = sessions({});
    std::vector<uint64_t> opened;
    for (const std::optional<uint32_t>& object : c.follow) {
      status_t status = kOk;
      opened.push_back(
          open(trace, {.uid = 0, .pid = 1, .connection = opened.size() + 1}, &status, object));
      ASSERT_EQ(status, kOk);
    }
    std::vector<uint32_t> looked_at;
    for (uint32_t handle = 1; handle <= 4; ++handle) {
      if (!CallTrace::follows(handle))
        continue;
      looked_at.push_back(handle);
      reportCall(100 + handle, handle);
    }
    EXPECT_EQ(looked_at, c.looked_at);
    for (size_t i = 0; i < opened.size(); ++i) {
      status_t status = kOk;
      std::vector<uint8_t> reply;
      ASSERT_FALSE(trace.onRequest({.uid = 0, .pid = 1, .connection = i + 1},
                                   requestBytes(opened[i], 0), &status, &reply));
      std::vector<uint32_t> kept;
      for (const TracedCall& call : batchOf(reply).calls)
        kept.push_back(call.handle);
      EXPECT_EQ(kept, c.kept[i]) << "session " << i;
    }
    sessions_.reset();
    for (uint32_t handle = 1; handle <= 4; ++handle)
      EXPECT_FALSE(CallTrace::follows(handle));
  }
}

TEST_F(TraceSessionsTest, AFullBufferDropsAndCountsAndTheCountStartsAgain) {
  TraceSessions& trace = sessions({.buffer_calls = 2});
  const CallerIdentity tracer{.uid = kOwner, .pid = 1, .connection = 1};
  status_t status = kOk;
  const uint64_t session = open(trace, tracer, &status);
  ASSERT_EQ(status, kOk);
  for (uint32_t code = 1; code <= 5; ++code)
    reportCall(code);
  std::vector<uint8_t> reply;
  ASSERT_FALSE(trace.onRequest(tracer, requestBytes(session, 500), &status, &reply));
  TraceBatch batch = batchOf(reply);
  EXPECT_EQ(batch.session, session);
  EXPECT_EQ(batch.dropped, 3u);
  ASSERT_EQ(batch.calls.size(), 2u);
  EXPECT_EQ(batch.calls[0].code, 1u);
  EXPECT_EQ(batch.calls[1].code, 2u);
  EXPECT_EQ(batch.calls[1].pid, 77);

  reportCall(6);
  ASSERT_FALSE(trace.onRequest(tracer, requestBytes(session, 500), &status, &reply));
  batch = batchOf(reply);
  EXPECT_EQ(batch.dropped, 0u);
  ASSERT_EQ(batch.calls.size(), 1u);
  EXPECT_EQ(batch.calls[0].code, 6u);
}

TEST_F(TraceSessionsTest, AHeldRequestIsAnsweredByTheFirstCallOrWhenItsWaitIsOver) {
  struct Case {
    bool call;
    size_t calls;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.call);
    TraceSessions& trace = sessions({});
    const CallerIdentity tracer{.uid = 0, .pid = 1, .connection = 9};
    status_t status = kOk;
    const uint64_t session = open(trace, tracer, &status);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(trace.onRequest(tracer, requestBytes(session, 50), &status, &reply));
    if (c.call)
      reportCall(3);
    ASSERT_EQ(loop_.run(), kOk);
    EXPECT_EQ(answered_connection_, 9u);
    EXPECT_EQ(answered_status_, kOk);
    EXPECT_EQ(batchOf(answered_).calls.size(), c.calls);
    sessions_.reset();
  }
}

// Whether its latest request is held or was answered: a tracer that went away between two
// requests stops the recording at once too.
TEST_F(TraceSessionsTest, TheSessionEndsWhenTheConnectionOfItsLatestRequestCloses) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held);
    TraceSessions& trace = sessions({});
    const CallerIdentity opener{.uid = kOwner, .pid = 1, .connection = 3};
    const CallerIdentity tracer{.uid = kOwner, .pid = 1, .connection = 4};
    status_t status = kOk;
    const uint64_t session = open(trace, opener, &status);
    if (!held)
      reportCall(1);
    std::vector<uint8_t> reply;
    EXPECT_EQ(trace.onRequest(tracer, requestBytes(session, 500), &status, &reply), held);
    trace.onDisconnect(3);  // the tracer's earlier connection
    EXPECT_EQ(trace.sessionCount(), 1u);
    trace.onDisconnect(4);
    EXPECT_EQ(trace.sessionCount(), 0u);
    EXPECT_FALSE(CallTrace::active());
    sessions_.reset();
  }
}

TEST_F(TraceSessionsTest, SessionsAreBoundedPerProcess) {
  TraceSessions& trace = sessions({.max_sessions = 2});
  status_t status = kOk;
  for (uint64_t connection = 1; connection <= 2; ++connection) {
    open(trace, {.uid = 0, .pid = 1, .connection = connection}, &status);
    EXPECT_EQ(status, kOk);
  }
  open(trace, {.uid = 0, .pid = 1, .connection = 3}, &status);
  EXPECT_EQ(status, kNoMemory);
}

// The service's own user cannot hold every session: it gets half of what others leave free,
// so root's monitor still finds one; root itself is bounded only by the total.
TEST_F(TraceSessionsTest, TheOwnerHoldsAtMostHalfSoRootFindsRoom) {
  TraceSessions& trace = sessions({.max_sessions = 8});
  struct Step {
    uid_t uid;
    int times;
    status_t status;
  };
  const Step steps[] = {{kOwner, 4, kOk}, {kOwner, 1, kNoMemory},
                        {0, 3, kOk},      {kOwner, 1, kNoMemory},
                        {0, 1, kOk},      {0, 1, kNoMemory}};
  uint64_t connection = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.times; ++i) {
      SCOPED_TRACE("uid " + std::to_string(step.uid) + " connection " +
                   std::to_string(connection + 1));
      status_t status = kOk;
      open(trace, {.uid = step.uid, .pid = 1, .connection = ++connection}, &status);
      EXPECT_EQ(status, step.status);
    }
  }
  EXPECT_EQ(trace.sessionCount(), 8u);
}

}  // namespace
}  // namespace quenda::test_support
