// The daemon's name events as a subscriber sees them: a request that finds nothing new is
// held, without holding up anyone else, until a name comes or goes or its wait is over; the
// requests held are charged to the subscriber's user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "quenda/service_manager.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::test_support {
namespace {

using Clock = std::chrono::steady_clock;

struct Event {
  int32_t kind;
  std::u16string name;
  int32_t uid;
  int32_t pid;
};

struct Batch {
  int64_t last = -1;
  bool lost = false;
  std::vector<Event> events;
};

Parcel eventsRequest(int64_t after, int32_t wait_ms) {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  data.writeInt64(after);
  data.writeInt32(wait_ms);
  return data;
}

void sendEventsRequest(RawClient& client, int64_t after, int32_t wait_ms) {
  const Parcel data = eventsRequest(after, wait_ms);
  ASSERT_EQ(client.sendFrame(
                transactionHeader(kNameEventsTransaction, static_cast<uint32_t>(data.dataSize())),
                data.data()),
            kOk);
}

// The answer to a request sent before: kOk and the batch, or the failure.
status_t readBatch(RawClient& client, Batch* batch) {
  status_t status = kOk;
  Parcel reply;
  if (const status_t read = client.readReply(&status, &reply); read != kOk)
    return read;
  if (status != kOk)
    return status;
  int32_t lost = 0;
  int32_t count = 0;
  if (reply.readInt64(&batch->last) != kOk || reply.readInt32(&lost) != kOk ||
      reply.readInt32(&count) != kOk)
    return kBadParcel;
  batch->lost = lost != 0;
  for (int32_t i = 0; i < count; ++i) {
    Event event{};
    String16 name;
    int64_t time = 0;
    if (reply.readInt32(&event.kind) != kOk || reply.readString16(&name) != kOk ||
        reply.readInt32(&event.uid) != kOk || reply.readInt32(&event.pid) != kOk ||
        reply.readInt64(&time) != kOk)
      return kBadParcel;
    event.name = std::u16string(name.view());
    batch->events.push_back(std::move(event));
  }
  return kOk;
}

class RegistryEventsTest : public RegistryDaemonTest {
 protected:
  int64_t currentNumber(RawClient& client) {
    sendEventsRequest(client, -1, 0);
    Batch batch;
    EXPECT_EQ(readBatch(client, &batch), kOk);
    return batch.last;
  }
};

TEST_F(RegistryEventsTest, HeldRequestIsAnsweredWhenANameComesAndGoes) {
  startDaemon();
  RawClient subscriber = connect();
  const int64_t start = currentNumber(subscriber);
  sendEventsRequest(subscriber, start, 20'000);

  // While the request is held the loop serves everyone else.
  RawClient registrant = connect();
  const auto asked = Clock::now();
  status_t status = kOk;
  EXPECT_EQ(findName(registrant, "events.svc", &status), std::nullopt);
  EXPECT_EQ(status, kOk);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
  ASSERT_EQ(addName(registrant, "events.svc"), kOk);

  Batch added;
  ASSERT_EQ(readBatch(subscriber, &added), kOk);
  ASSERT_EQ(added.events.size(), 1u);
  EXPECT_EQ(added.events[0].kind, static_cast<int32_t>(NameEventKind::kRegistered));
  EXPECT_EQ(added.events[0].name, u"events.svc");
  EXPECT_EQ(added.events[0].uid, static_cast<int32_t>(::geteuid()));
  EXPECT_EQ(added.events[0].pid, static_cast<int32_t>(::getpid()));
  EXPECT_EQ(added.last, start + 1);
  EXPECT_FALSE(added.lost);

  sendEventsRequest(subscriber, added.last, 20'000);
  registrant.close();
  Batch dropped;
  ASSERT_EQ(readBatch(subscriber, &dropped), kOk);
  ASSERT_EQ(dropped.events.size(), 1u);
  EXPECT_EQ(dropped.events[0].kind, static_cast<int32_t>(NameEventKind::kUnregistered));
  EXPECT_EQ(dropped.events[0].name, u"events.svc");
}

TEST_F(RegistryEventsTest, HeldRequestEndsEmptyWhenItsWaitIsOver) {
  startDaemon();
  RawClient subscriber = connect();
  const int64_t start = currentNumber(subscriber);
  const auto asked = Clock::now();
  sendEventsRequest(subscriber, start, 200);
  Batch batch;
  ASSERT_EQ(readBatch(subscriber, &batch), kOk);
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(190));
  EXPECT_TRUE(batch.events.empty());
  EXPECT_EQ(batch.last, start);
  EXPECT_FALSE(batch.lost);
  // The connection serves on as before.
  EXPECT_EQ(findName(subscriber, "nothing"), std::nullopt);
}

TEST_F(RegistryEventsTest, HeldRequestsAreChargedToTheUser) {
  // A user may hold half its connections in waiting requests: here 3 of 6.
  startDaemon({"--max-user-connections", "6"});
  std::vector<RawClient> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect());
    sendEventsRequest(held.back(), currentNumber(held.back()), 20'000);
  }
  RawClient over = connect();
  const int64_t now = currentNumber(over);
  sendEventsRequest(over, now, 20'000);
  Batch batch;
  EXPECT_EQ(readBatch(over, &batch), kNoMemory);

  // A held request is released with its connection.
  held.front().close();
  // The daemon learns of the close on its next turn.
  const auto deadline = Clock::now() + kPatience;
  status_t status = kNoMemory;
  while (status == kNoMemory && Clock::now() < deadline) {
    sendEventsRequest(over, now, 100);
    Batch again;
    status = readBatch(over, &again);
  }
  EXPECT_EQ(status, kOk);
}

}  // namespace
}  // namespace quenda::test_support
