// The registry's name events: which events a subscriber is sent after a given number, when it
// is told it lost some, and the events as the typed view reads them from the in-process
// registry, including a subscriber that waits for the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "registry/name_event_log.h"
#include "registry/registry_object.h"

namespace quenda {
namespace {

// What a reply of NameEventLog::writeAfter says: the last number, the lost mark and the names.
struct Answer {
  // Starts at -1 so an answer whose number was never read cannot pass for a log at sequence 0.
  int64_t last = -1;
  bool lost = false;
  std::vector<std::u16string> names;
  bool operator==(const Answer&) const = default;
};

// Reads the reply in the writer's order: last number, lost flag, count, then per event its kind,
// name, uid, pid and time. Only the names are kept for comparison; the other fields are read so
// that the next event starts at the right place.
Answer read(const Parcel& reply) {
  Answer answer;
  int32_t lost = 0;
  int32_t count = 0;
  EXPECT_EQ(reply.readInt64(&answer.last), kOk);
  EXPECT_EQ(reply.readInt32(&lost), kOk);
  EXPECT_EQ(reply.readInt32(&count), kOk);
  answer.lost = lost != 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = 0, uid = 0, pid = 0;
    int64_t time = 0;
    String16 name;
    EXPECT_EQ(reply.readInt32(&kind), kOk);
    EXPECT_EQ(reply.readString16(&name), kOk);
    EXPECT_EQ(reply.readInt32(&uid), kOk);
    EXPECT_EQ(reply.readInt32(&pid), kOk);
    EXPECT_EQ(reply.readInt64(&time), kOk);
    answer.names.emplace_back(name.view());
  }
  // The whole reply must be consumed, so an extra or missing field on the writing side fails here
  // even when the names match.
  EXPECT_EQ(reply.readPosition(), reply.dataSize());
  return answer;
}

// An empty `after` stands for passing a null pointer, which asks only for the current number and
// sends no events.
struct AfterCase {
  const char* what;
  std::optional<uint64_t> after;
  Answer expected;
};

// A log of four that recorded six events (n1..n6) keeps 3 to 6.
TEST(NameEventLog, SendsWhatFollowsOrSaysWhatWasLost) {
  NameEventLog log(4);
  for (int i = 1; i <= 6; ++i)
    log.record(NameEventKind::kRegistered, String16(("n" + std::to_string(i)).c_str()), 0, 0);
  // After 2 nothing was dropped unseen, so lost stays false; after 1, event 2 is gone, so lost is
  // set while 3..6 are still sent; 9 is above the last number 6, so it is treated the same way.
  const std::vector<AfterCase> cases = {
      {"only the current number", std::nullopt, {6, false, {}}},
      {"seen everything", 6, {6, false, {}}},
      {"seen up to 4", 4, {6, false, {u"n5", u"n6"}}},
      {"seen up to the last one dropped", 2, {6, false, {u"n3", u"n4", u"n5", u"n6"}}},
      {"fell behind the backlog", 1, {6, true, {u"n3", u"n4", u"n5", u"n6"}}},
      {"a number never given (a restarted registry)", 9, {6, true, {u"n3", u"n4", u"n5", u"n6"}}},
  };
  for (const AfterCase& test : cases) {
    SCOPED_TRACE(test.what);
    Parcel reply;
    // The zero only gives the pointer a target; a case without a number passes null instead.
    const uint64_t after = test.after.value_or(0);
    log.writeAfter(test.after.has_value() ? &after : nullptr, &reply);
    EXPECT_EQ(read(reply), test.expected);
    if (test.after.has_value()) {
      // hasNewsAfter must agree with writeAfter: news for every number except the current 6,
      // including 9 beyond it.
      EXPECT_EQ(log.hasNewsAfter(*test.after), *test.after != 6);
    }
  }
}

// After 0 means nothing seen, so every recorded event would follow; the reply stops at its share
// and reports the number of the last event it carried, leaving 10 for the next ask.
TEST(NameEventLog, OneReplyHoldsAtMostItsShare) {
  NameEventLog log;
  for (size_t i = 0; i < kNameEventsPerReply + 10; ++i)
    log.record(NameEventKind::kUnregistered, String16("x"), 0, 0);
  Parcel reply;
  const uint64_t after = 0;
  log.writeAfter(&after, &reply);
  const Answer answer = read(reply);
  EXPECT_EQ(answer.names.size(), kNameEventsPerReply);
  EXPECT_EQ(answer.last, static_cast<int64_t>(kNameEventsPerReply)) << "the next ask starts there";
}

// A descriptor with no transaction handlers is enough for an object to be registered.
sp<IBinder> makeService() {
  return sp<ServiceObject>::make(
      String16("demo.IEcho"),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{});
}

TEST(InProcessNameEvents, TellsRegistrationsWithWhoAndWhen) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  NameEventBatch start;
  // No number and no wait returns at once with the current number, which is 0 for a fresh
  // registry.
  ASSERT_EQ(registry->readNameEvents(std::nullopt, std::chrono::milliseconds(0), &start), kOk);
  EXPECT_EQ(start.last, 0u);
  const sp<IBinder> service = makeService();
  ASSERT_EQ(registry->addService(String16("demo.echo"), service), kOk);
  // The refused name contains a space; the batch read next holds one event, so a refusal records
  // nothing.
  EXPECT_NE(registry->addService(String16("bad name"), service), kOk) << "no event for a refusal";

  NameEventBatch batch;
  ASSERT_EQ(registry->readNameEvents(start.last, std::chrono::milliseconds(0), &batch), kOk);
  ASSERT_EQ(batch.events.size(), 1u);
  const NameEvent& event = batch.events[0];
  EXPECT_EQ(event.sequence, 1u);
  EXPECT_EQ(event.kind, NameEventKind::kRegistered);
  EXPECT_EQ(event.name, String16("demo.echo"));
  // No calling identity is set here, so the event carries this process's own effective uid and
  // pid.
  EXPECT_EQ(event.uid, ::geteuid());
  EXPECT_EQ(event.pid, ::getpid());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // time_ms is wall-clock milliseconds since the epoch; the minute of slack catches only a wrong
  // clock or unit.
  EXPECT_NEAR(
      static_cast<double>(event.time_ms),
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
      60'000.0);
  EXPECT_EQ(batch.last, 1u);
  EXPECT_FALSE(batch.lost);
}

TEST(InProcessNameEvents, WaitsForTheNextEventAndForAName) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  const sp<IBinder> service = makeService();
  // The 50 ms delay lets waitForService begin waiting before the name exists.
  std::thread registrant([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(registry->addService(String16("late"), service), kOk);
  });
  sp<IBinder> found;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(registry->waitForService(String16("late"), std::chrono::seconds(10), &found), kOk);
  // Joined before `found` is checked, so the registrant's own expectation has completed.
  registrant.join();
  EXPECT_EQ(found, service);
  // Far below the 10 s limit: the wait ended on the registration, not by timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // A name that is never added times out after 30 ms and leaves `found` null.
  EXPECT_EQ(registry->waitForService(String16("never"), std::chrono::milliseconds(30), &found),
            kTimedOut);
  EXPECT_EQ(found, nullptr);
}

}  // namespace
}  // namespace quenda
