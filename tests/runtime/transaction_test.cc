// Transactions between real processes: every entry type crossing intact, object references
// that travel and come back, size limits, and what a caller sees when the other process dies,
// hangs, or is busy with someone else.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quenda/calling_identity.h"
#include "quenda/local_object.h"
#include "quenda/serve.h"
#include "quenda/status.h"
#include "tests/runtime/runtime_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

using TransactionTest = RuntimeProcessesTest;

TEST_F(TransactionTest, EveryEntryTypeCrossesUnchanged) {
  Parcel data = request();
  const size_t token_bytes = data.dataSize();
  data.writeInt32(INT32_MIN);
  data.writeInt32(-1);
  data.writeString16(String16());
  data.writeString16(String16(u"h\u00e9\U0001F600\0x"sv));
  data.writeStrongBinder(nullptr);
  data.writeInterfaceToken(String16("inner.IToken"));
  const ObjectAddress elsewhere{"@quenda.elsewhere", 9};
  data.writeObjectAddress(&elsewhere);

  Parcel reply;
  ASSERT_EQ(echo_->sendTransaction(kEcho, data, &reply, 0), kOk);
  const auto sent = data.data().subspan(token_bytes);
  ASSERT_EQ(reply.dataSize(), sent.size());
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), reply.data().begin()));

  EXPECT_EQ(reply.readInt32(), INT32_MIN);
  EXPECT_EQ(reply.readInt32(), -1);
  EXPECT_EQ(reply.readString16(), String16());
  EXPECT_EQ(reply.readString16(), String16(u"h\u00e9\U0001F600\0x"sv));
  sp<IBinder> null_object;
  EXPECT_EQ(reply.readStrongBinder(&null_object), kOk);
  EXPECT_EQ(null_object, nullptr);
  String16 token;
  EXPECT_EQ(reply.readInterfaceToken(&token), kOk);
  EXPECT_EQ(token, String16("inner.IToken"));
  std::optional<ObjectAddress> address;
  EXPECT_EQ(reply.readObjectAddress(&address), kOk);
  EXPECT_EQ(address, elsewhere);
}

TEST_F(TransactionTest, FailuresOfTheObjectReachTheCaller) {
  Parcel reply;
  EXPECT_EQ(echo_->sendTransaction(999, request(), &reply, 0), kUnknownTransaction);
  EXPECT_EQ(reply.failure(), kUnknownTransaction);
  EXPECT_EQ(echo_->sendTransaction(kEcho, request("wrong.IToken"), &reply, 0), kBadParcel);
  EXPECT_EQ(reply.failure(), kBadParcel);
  // The connection stays usable after an answered failure.
  Parcel query;
  ASSERT_EQ(echo_->sendTransaction(kInterfaceQueryTransaction, query, &reply, 0), kOk);
  EXPECT_EQ(reply.readString16(), String16(kEchoDescriptor));
}

TEST_F(TransactionTest, UnknownHandleIsNameNotFound) {
  ObjectAddress address = echo_->address();
  address.handle = 4242;
  sp<IBinder> missing = connectToObject(address, ConnectionPool::instance());
  ASSERT_NE(missing, nullptr);
  Parcel reply;
  EXPECT_EQ(missing->sendTransaction(kEcho, request(), &reply, 0), kNameNotFound);
  EXPECT_EQ(reply.failure(), kNameNotFound);
}

TEST_F(TransactionTest, ParcelOfExactlyTheLimitPassesAndOneEntryMoreIsRefused) {
  Parcel data = request();
  // A string entry takes 8 bytes plus two per code unit.
  const size_t units = (wire::kMaxParcelBytes - data.dataSize() - 8) / 2;
  data.writeString16(String16(std::u16string(units, u'q')));
  ASSERT_EQ(data.dataSize(), wire::kMaxParcelBytes);
  Parcel reply;
  ASSERT_EQ(echo_->sendTransaction(kEcho, data, &reply, 0), kOk);
  EXPECT_EQ(reply.readString16().size(), units);

  data.writeInt32(1);
  EXPECT_EQ(echo_->sendTransaction(kEcho, data, &reply, 0), kTooLarge);
  EXPECT_EQ(reply.failure(), kTooLarge);
  EXPECT_EQ(echo_->sendTransaction(kOversizedReply, request(), &reply, 0), kTooLarge);
  EXPECT_EQ(reply.failure(), kTooLarge);
  EXPECT_EQ(echo_->sendTransaction(kEcho, request(), &reply, 0), kOk);
}

TEST_F(TransactionTest, HandlerSeesTheCallersIdentity) {
  Parcel reply;
  ASSERT_EQ(echo_->sendTransaction(kWhoIsCalling, request(), &reply, 0), kOk);
  EXPECT_EQ(reply.readInt32(), static_cast<int32_t>(::getuid()));
  EXPECT_EQ(reply.readInt32(), static_cast<int32_t>(::getpid()));
  EXPECT_EQ(reply.readInt32(), 1);
}

TEST_F(TransactionTest, ObjectsOfOneProcessShareItsEndpoint) {
  Parcel reply;
  ASSERT_EQ(echo_->sendTransaction(kGiveChild, request(), &reply, 0), kOk);
  sp<IBinder> first = reply.readStrongBinder();
  sp<IBinder> second = reply.readStrongBinder();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->localObject(), nullptr);
  EXPECT_EQ(first->address(), second->address());
  EXPECT_EQ(first->address().endpoint, echo_->address().endpoint);
  EXPECT_NE(first->address().handle, echo_->address().handle);

  Parcel query;
  ASSERT_EQ(first->sendTransaction(kInterfaceQueryTransaction, query, &reply, 0), kOk);
  EXPECT_EQ(reply.readString16(), String16(kChildDescriptor));
}

TEST_F(TransactionTest, OurObjectReachesTheServiceAndComesBackAsItself) {
  std::atomic<pid_t> seen_pid{0};
  auto callback =
      makeServiceObject(kCallbackDescriptor, {{kEcho, [&seen_pid](const Parcel&, Parcel* reply) {
                                                 seen_pid.store(callingIdentity().pid);
                                                 reply->writeInt32(42);
                                                 return kOk;
                                               }}});

  // The service calls our object through the reference it received.
  Parcel data = request();
  data.writeStrongBinder(callback);
  Parcel reply;
  ASSERT_EQ(echo_->sendTransaction(kCallBack, data, &reply, 0), kOk);
  EXPECT_EQ(reply.readInt32(), 42);
  EXPECT_EQ(seen_pid.load(), service_.pid());

  // Echoed back, the reference names our own process again and resolves to the object.
  Parcel echoed = request();
  echoed.writeStrongBinder(callback);
  ASSERT_EQ(echo_->sendTransaction(kEcho, echoed, &reply, 0), kOk);
  sp<IBinder> back = reply.readStrongBinder();
  EXPECT_EQ(back.get(), static_cast<IBinder*>(callback.get()));
}

TEST_F(TransactionTest, KilledServiceEndsPendingCallAtOnceWithDeadObject) {
  status_t status = kOk;
  Parcel reply;
  const auto start = Clock::now();
  std::thread caller([&] { status = echo_->sendTransaction(kNeverAnswer, request(), &reply, 0); });
  const bool pending = service_.waitForLine("hanging");
  service_.stop(SIGKILL);
  caller.join();
  ASSERT_TRUE(pending);
  EXPECT_EQ(status, kDeadObject);
  EXPECT_EQ(reply.failure(), kDeadObject);
  // Far below the 30 s limit: the end of the connection, not a timeout, ended the call.
  EXPECT_LT(Clock::now() - start, 10s);

  // Later calls fail the same way, and quickly: there is nobody to reconnect to.
  EXPECT_EQ(echo_->sendTransaction(kEcho, request(), &reply, 0), kDeadObject);
  EXPECT_EQ(reply.failure(), kDeadObject);
}

TEST_F(TransactionTest, TimeoutQuarantinesTheEndpointForAWhileThenANewConnectionServes) {
  ASSERT_EQ(::setenv("QUENDA_TRANSACTION_TIMEOUT_MS", "300", 1), 0);
  ConnectionPool pool({.max_idle_per_endpoint = 4, .quarantine = 1500ms});
  sp<IBinder> hung = connectToObject(echo_->address(), pool);
  ASSERT_NE(hung, nullptr);

  Parcel reply;
  const auto start = Clock::now();
  EXPECT_EQ(hung->sendTransaction(kNeverAnswer, request(), &reply, 0), kTimedOut);
  ::unsetenv("QUENDA_TRANSACTION_TIMEOUT_MS");
  EXPECT_EQ(reply.failure(), kTimedOut);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(pool.idleCount(), 0u);

  // While quarantined, calls to that process fail at once without sending anything, through
  // every proxy of the pool, a new one included: the process is still there.
  sp<IBinder> other = connectToObject(echo_->address(), pool);
  ASSERT_NE(other, nullptr);
  const auto quarantined = Clock::now();
  EXPECT_EQ(hung->sendTransaction(kEcho, request(), &reply, 0), kTimedOut);
  EXPECT_EQ(reply.failure(), kTimedOut);
  EXPECT_EQ(other->sendTransaction(kEcho, request(), &reply, 0), kTimedOut);
  EXPECT_LT(Clock::now() - quarantined, 250ms);

  // Afterwards the hung handler keeps its thread; a new connection is served by another.
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(hung->sendTransaction(kEcho, request(), &reply, 0), kOk);
  EXPECT_EQ(pool.idleCount(), 1u);
}

TEST_F(TransactionTest, LateReplyIsNeverTakenForTheAnswerToALaterCall) {
  ASSERT_EQ(::setenv("QUENDA_TRANSACTION_TIMEOUT_MS", "200", 1), 0);
  ConnectionPool pool({.max_idle_per_endpoint = 4, .quarantine = 0ms});
  sp<IBinder> echo = connectToObject(echo_->address(), pool);
  ASSERT_NE(echo, nullptr);
  Parcel late = request();
  late.writeInt32(600);
  late.writeInt32(111);
  Parcel reply;
  EXPECT_EQ(echo->sendTransaction(kAnswerLate, late, &reply, 0), kTimedOut);
  ::unsetenv("QUENDA_TRANSACTION_TIMEOUT_MS");

  // Calls while the late reply is on its way, and after it must have arrived, each get their
  // own answer.
  for (int32_t marker : {222, 333}) {
    if (marker == 333)
      std::this_thread::sleep_for(700ms);
    Parcel data = request();
    data.writeInt32(marker);
    ASSERT_EQ(echo->sendTransaction(kEcho, data, &reply, 0), kOk);
    EXPECT_EQ(reply.readInt32(), marker);
    EXPECT_EQ(reply.readPosition(), reply.dataSize());
  }
}

TEST_F(TransactionTest, FailureAnsweredByTheObjectKeepsTheConnection) {
  ConnectionPool pool;
  sp<IBinder> echo = connectToObject(echo_->address(), pool);
  ASSERT_NE(echo, nullptr);
  Parcel reply;
  // A code the object does not know is answered by the object: the connection stays whole.
  EXPECT_EQ(echo->sendTransaction(999, request(), &reply, 0), kUnknownTransaction);
  EXPECT_EQ(pool.idleCount(), 1u);
  EXPECT_EQ(echo->sendTransaction(kEcho, request(), &reply, 0), kOk);
}

TEST_F(TransactionTest, SlowHandlerDoesNotStallOtherClients) {
  ConnectionPool blocked_pool;
  sp<IBinder> blocked = connectToObject(echo_->address(), blocked_pool);
  ASSERT_NE(blocked, nullptr);
  int32_t released = 0;
  std::thread slow([&] {
    Parcel reply;
    if (blocked->sendTransaction(kWaitForRelease, request(), &reply, 0) == kOk)
      released = reply.readInt32();
  });
  ASSERT_TRUE(service_.waitForLine("waiting"));

  // Each client has its own pool, so its own connection: as another process would.
  constexpr int kClients = 8;
  constexpr int kCallsEach = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      ConnectionPool pool;
      sp<IBinder> echo = connectToObject(echo_->address(), pool);
      for (int call = 0; echo != nullptr && call < kCallsEach; ++call) {
        Parcel data = request();
        data.writeInt32(i * 1000 + call);
        Parcel reply;
        if (echo->sendTransaction(kEcho, data, &reply, 0) == kOk &&
            reply.readInt32() == i * 1000 + call)
          ++answered;
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  EXPECT_EQ(answered.load(), kClients * kCallsEach);

  ConnectionPool releaser_pool;
  sp<IBinder> releaser = connectToObject(echo_->address(), releaser_pool);
  ASSERT_NE(releaser, nullptr);
  Parcel reply;
  EXPECT_EQ(releaser->sendTransaction(kRelease, request(), &reply, 0), kOk);
  slow.join();
  EXPECT_EQ(released, 1);
}

TEST_F(TransactionTest, ThreadsOfOneProcessCallInParallel) {
  // One thread's call waits in the service; the others' calls through the same proxy and
  // the same pool go through meanwhile, each on a connection of its own.
  status_t blocked_status = kInvalidOperation;
  std::thread blocked([&] {
    Parcel reply;
    blocked_status = echo_->sendTransaction(kWaitForRelease, request(), &reply, 0);
  });
  ASSERT_TRUE(service_.waitForLine("waiting"));

  constexpr int kThreads = 4;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int call = 0; call < 50; ++call) {
        Parcel data = request();
        data.writeInt32(i);
        data.writeInt32(call);
        Parcel reply;
        if (echo_->sendTransaction(kEcho, data, &reply, 0) == kOk && reply.readInt32() == i &&
            reply.readInt32() == call)
          ++answered;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(answered.load(), kThreads * 50);

  Parcel reply;
  EXPECT_EQ(echo_->sendTransaction(kRelease, request(), &reply, 0), kOk);
  blocked.join();
  EXPECT_EQ(blocked_status, kOk);
}

TEST_F(TransactionTest, PureClientStartsNoThread) {
  TestProcess client = TestProcess::start({testServicePath(), "client", "echo"},
                                          {"QUENDA_REGISTRY=" + registryPath()});
  const std::string output = client.readToEnd();
  EXPECT_EQ(client.wait(), 0);
  EXPECT_EQ(output, std::string("descriptor ") + kEchoDescriptor + "\nthreads 1\n");
}

TEST_F(TransactionTest, RegistryForgetsTheNamesOfAProcessThatEnded) {
  TestProcess other = startService("other");
  ASSERT_TRUE(other.running());
  ASSERT_NE(registry_->findService(String16("other")), nullptr);
  EXPECT_EQ(other.stop(SIGTERM), 0);
  // The registry learns of the closed connection asynchronously.
  const auto deadline = Clock::now() + 10s;
  while (registry_->findService(String16("other")) != nullptr && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(registry_->findService(String16("other")), nullptr);
  EXPECT_NE(registry_->findService(String16("echo")), nullptr);
}

}  // namespace
}  // namespace quenda::test_support
