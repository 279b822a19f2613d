// The daemon's registry protocol as a client sees it: round trips, the descriptor query,
// name rules, names that go with their connection, and many names at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "quenda/ibinder.h"
#include "quenda/service_manager.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::test_support {
namespace {

using ::testing::ElementsAre;

class RegistryProtocolTest : public RegistryDaemonTest {
 protected:
  void SetUp() override {
    RegistryDaemonTest::SetUp();
    startDaemon();
  }

  // Polls the list until name is gone; false when it is still there after kPatience.
  bool eventuallyGone(RawClient& client, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      status_t status = kOk;
      const std::vector<std::string> names = listNames(client, &status);
      if (status == kOk && std::find(names.begin(), names.end(), name) == names.end())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(RegistryProtocolTest, AddFindAndListRoundTrip) {
  RawClient client = connect();
  EXPECT_EQ(addName(client, String16("svc.beta"), ownAddress(2)), kOk);
  EXPECT_EQ(addName(client, String16("svc.alpha"), ownAddress(1)), kOk);

  status_t status = kOk;
  EXPECT_EQ(findName(client, "svc.beta", &status), ownAddress(2));
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(findName(client, "svc.gamma", &status), std::nullopt);
  EXPECT_EQ(status, kOk) << "an unknown name is a null answer, not a failure";
  EXPECT_THAT(listNames(client), ElementsAre("svc.alpha", "svc.beta"));
}

TEST_F(RegistryProtocolTest, NamesAreSharedBetweenClients) {
  RawClient writer = connect();
  RawClient reader = connect();
  ASSERT_EQ(addName(writer, String16("shared"), ownAddress(9)), kOk);
  EXPECT_EQ(findName(reader, "shared"), ownAddress(9));
}

TEST_F(RegistryProtocolTest, DescriptorQueryAnswersServiceManager) {
  RawClient client = connect();
  Parcel reply;
  ASSERT_EQ(client.transact(kInterfaceQueryTransaction, Parcel(), &reply), kOk);
  EXPECT_EQ(reply.readString16(), String16(kServiceManagerDescriptor));
}

TEST_F(RegistryProtocolTest, FailedTransactionsAnswerAStatusAndKeepTheConnection) {
  RawClient client = connect();
  Parcel reply;
  EXPECT_EQ(client.transact(kListServiceNamesTransaction, listRequest(), &reply, 7), kNameNotFound);
  EXPECT_EQ(client.transact(kListServiceNamesTransaction, Parcel(), &reply), kBadParcel)
      << "a request without the interface token";
  EXPECT_EQ(client.transact(99, listRequest(), &reply), kUnknownTransaction);
  status_t status = kNoMemory;
  listNames(client, &status);
  EXPECT_EQ(status, kOk);
}

TEST_F(RegistryProtocolTest, InvalidNamesAreRefused) {
  RawClient client = connect();
  EXPECT_EQ(addName(client, std::string(255, 'n')), kOk);
  EXPECT_EQ(addName(client, std::string(256, 'n')), kBadValue);
  EXPECT_EQ(addName(client, "bad\x01name"), kBadValue);
  EXPECT_EQ(addName(client, "bad\nname"), kBadValue);
  EXPECT_EQ(addName(client, ""), kBadValue);
  // Names that would look like "demo" or reorder a listing: right-to-left override,
  // zero-width space, an isolate, a line separator, a space.
  ASSERT_EQ(addName(client, "demo"), kOk);
  for (const char* look_alike : {"demo\xe2\x80\xae", "demo\xe2\x80\x8b",
                                 "\xe2\x81\xa6"
                                 "demo",
                                 "de\xe2\x80\xa8mo", "demo "}) {
    EXPECT_EQ(addName(client, look_alike), kBadValue) << look_alike;
  }
  EXPECT_THAT(listNames(client), ElementsAre("demo", std::string(255, 'n')));
}

TEST_F(RegistryProtocolTest, RequestsSplitIntoSingleBytesAreAnswered) {
  RawClient client = connect();
  const Parcel data = addRequest(String16("slow.writer"), ownAddress(3));
  const std::vector<uint8_t> frame = transactionFrame(kAddServiceTransaction, data.data());
  for (uint8_t byte : frame)
    ASSERT_EQ(client.sendBytes({&byte, 1}), kOk);
  status_t status = kNoMemory;
  Parcel reply;
  ASSERT_EQ(client.readReply(&status, &reply), kOk);
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(reply.readInt32(), kOk);
}

TEST_F(RegistryProtocolTest, RequestsSentTogetherAreAnsweredInOrder) {
  RawClient client = connect();
  std::vector<uint8_t> burst;
  for (const char* name : {"one", "two", "three"}) {
    const Parcel add = addRequest(String16(name), ownAddress(1));
    const std::vector<uint8_t> frame = transactionFrame(kAddServiceTransaction, add.data());
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  const std::vector<uint8_t> list =
      transactionFrame(kListServiceNamesTransaction, listRequest().data());
  burst.insert(burst.end(), list.begin(), list.end());
  ASSERT_EQ(client.sendBytes(burst), kOk);

  for (int i = 0; i < 3; ++i) {
    status_t status = kNoMemory;
    Parcel reply;
    ASSERT_EQ(client.readReply(&status, &reply), kOk);
    EXPECT_EQ(reply.readInt32(), kOk) << "add " << i;
  }
  status_t status = kNoMemory;
  Parcel reply;
  ASSERT_EQ(client.readReply(&status, &reply), kOk);
  EXPECT_EQ(reply.readInt32(), 3) << "the list sees all three adds";
}

TEST_F(RegistryProtocolTest, NamesGoWhenTheirConnectionCloses) {
  RawClient service = connect();
  RawClient other_service = connect();
  RawClient observer = connect();
  ASSERT_EQ(addName(service, "goes.away"), kOk);
  ASSERT_EQ(addName(other_service, "stays"), kOk);

  service.close();
  EXPECT_TRUE(eventuallyGone(observer, "goes.away"));
  EXPECT_THAT(listNames(observer), ElementsAre("stays"));
}

TEST_F(RegistryProtocolTest, ALiveNameIsTakenForEveryOtherConnectionAndFreeOnceItCloses) {
  RawClient first = connect();
  RawClient second = connect();
  ASSERT_EQ(addName(first, String16("held"), ownAddress(1)), kOk);
  // The same user (root, even) on another connection is told who holds it.
  NameHolder holder;
  EXPECT_EQ(addName(second, String16("held"), ownAddress(2), &holder), kNameTaken);
  EXPECT_EQ(holder.pid, ::getpid());
  EXPECT_EQ(holder.uid, ::getuid());
  EXPECT_EQ(findName(second, "held"), ownAddress(1));
  // The holder may point its own name elsewhere.
  EXPECT_EQ(addName(first, String16("held"), ownAddress(3)), kOk);
  EXPECT_EQ(findName(second, "held"), ownAddress(3));
  EXPECT_EQ(findOwner(second, "held"), ::getuid());

  first.close();
  EXPECT_TRUE(serving());
  EXPECT_EQ(findName(second, "held"), std::nullopt);
  EXPECT_EQ(addName(second, String16("held"), ownAddress(2)), kOk);
}

class RegistryLimitsTest : public RegistryDaemonTest {};

// Names are the user's: a second connection of the same user gets no more. At N and N+1.
TEST_F(RegistryLimitsTest, UserNameQuotaCountsEveryConnectionOfTheUser) {
  startDaemon({"--max-user-names", "2"});
  RawClient first = connect();
  RawClient second = connect();
  EXPECT_EQ(addName(first, "a1"), kOk);
  EXPECT_EQ(addName(first, "a2"), kOk);
  EXPECT_EQ(addName(first, "a3"), kNoMemory);
  EXPECT_EQ(addName(second, "b1"), kNoMemory);
  first.close();
  // The closed connection's names are free again once the daemon has seen the close.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  status_t status = kNoMemory;
  while (status == kNoMemory && std::chrono::steady_clock::now() < deadline)
    status = addName(second, "b1");
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(addName(second, "b2"), kOk);
  EXPECT_EQ(addName(second, "b3"), kNoMemory);
}

// A user alone may hold half of the total.
TEST_F(RegistryLimitsTest, TotalNameLimitLeavesHalfToOtherUsers) {
  startDaemon({"--max-names", "6"});
  RawClient client = connect();
  EXPECT_EQ(addName(client, "n1"), kOk);
  EXPECT_EQ(addName(client, "n2"), kOk);
  EXPECT_EQ(addName(client, "n3"), kOk);
  EXPECT_EQ(addName(client, "n4"), kNoMemory);
}

// At the user's connection quota a new connection is closed at once; a place freed by a close
// is taken by the next one.
TEST_F(RegistryLimitsTest, ConnectionsPastTheUserQuotaAreClosed) {
  startDaemon({"--max-user-connections", "2"});
  RawClient first = connect();
  RawClient second = connect();
  ASSERT_EQ(addName(first, "first"), kOk);
  ASSERT_EQ(addName(second, "second"), kOk);
  RawClient third = connect();
  EXPECT_TRUE(third.closedByPeer());

  first.close();
  // Once a place is free, a new client gets it (the close may take a turn to be seen).
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    RawClient fourth;
    if (RawClient::connect(socketPath(), &fourth) == kOk) {
      status_t status = kOk;
      listNames(fourth, &status);
      served = status == kOk;
    }
  }
  EXPECT_TRUE(served);
}

TEST_F(RegistryLimitsTest, TotalConnectionLimitLeavesHalfToOtherUsers) {
  startDaemon({"--max-connections", "4"});
  RawClient first = connect();
  RawClient second = connect();
  ASSERT_EQ(addName(first, "first"), kOk);
  ASSERT_EQ(addName(second, "second"), kOk);
  RawClient third = connect();
  EXPECT_TRUE(third.closedByPeer());
}

// A connection holding half a frame past the limit is closed; an idle one stays.
TEST_F(RegistryLimitsTest, AnIncompleteFrameIsClosedAfterTheLimitAndIdleConnectionsStay) {
  startDaemon({"--partial-frame-timeout-ms", "300"});
  RawClient idle = connect();
  RawClient partial = connect();
  const std::vector<uint8_t> frame =
      transactionFrame(kListServiceNamesTransaction, listRequest().data());
  ASSERT_EQ(partial.sendBytes(std::span(frame).first(frame.size() - 1)), kOk);
  EXPECT_TRUE(partial.closedByPeer());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  status_t status = kNoMemory;
  listNames(idle, &status);
  EXPECT_EQ(status, kOk);
}

// At its descriptor limit the daemon accepts no more, but clients past it wait in the
// listener's queue and are served once descriptors are free; nobody is turned away.
TEST_F(RegistryLimitsTest, AtItsDescriptorLimitTheDaemonQueuesClientsInsteadOfClosingThem) {
  startDaemon();
  const rlimit limit{64, 64};
  ASSERT_EQ(::prlimit(daemonPid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<RawClient> idle;
  for (int i = 0; i < 100; ++i)
    idle.push_back(connect());
  RawClient late = connect();
  ASSERT_EQ(late.sendBytes(transactionFrame(kListServiceNamesTransaction, listRequest().data())),
            kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  idle.resize(10);
  status_t status = kNoMemory;
  Parcel reply;
  ASSERT_EQ(late.readReply(&status, &reply), kOk);
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(addName(idle.front(), "still.served"), kOk);
  EXPECT_TRUE(serving());
}

TEST_F(RegistryLimitsTest, TenThousandNamesFromOneClientFitInSixteenMegabytes) {
  startDaemon();
  RawClient client = connect();
  const size_t before_kib = residentKiB(daemonPid());
  for (int i = 0; i < 10'000; ++i)
    ASSERT_EQ(addName(client, "service.number." + std::to_string(i)), kOk) << i;
  status_t status = kNoMemory;
  EXPECT_EQ(listNames(client, &status).size(), 10'000u);
  EXPECT_EQ(status, kOk);

  const size_t after_kib = residentKiB(daemonPid());
  ASSERT_GT(after_kib, 0u);
  if (kAddressSanitizer)
    return;  // its redzones and quarantine would be measured, not the daemon
  EXPECT_LT(after_kib, 16u * 1024)
      << "the whole daemon with 10,000 names; it grew by " << after_kib - before_kib << " KiB";
}

}  // namespace
}  // namespace quenda::test_support
