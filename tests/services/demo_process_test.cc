// quenda-demo as a real process against a registry: what it registers, how its services
// answer over a connection (the misbehaving ones included), and how it ends.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/wire_format.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"
#include "quenda/string8.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "services/broken_services.h"
#include "services/counter_service.h"
#include "services/echo_service.h"
#include "testing/process_harness.h"
#include "tests/support/test_output.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets its own harness with a running registry, reached over the socket transport
// through the shared connection pool, so services the demo registers can be looked up by name.
class DemoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketTransport::install();
    ASSERT_TRUE(harness_.registryStarted());
    // The registry is reached at its well-known handle on the harness's socket path;
    // serviceManagerFromBinder gives the typed interface every test uses.
    registry_ = serviceManagerFromBinder(connectToObject(
        {harness_.registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
    ASSERT_NE(registry_, nullptr);
  }

  TestProcess startDemo(const std::vector<std::string>& arguments) {
    return harness_.startDemo(arguments);
  }

  // A request holding only the interface token for descriptor; callers append the method's
  // arguments after it.
  static Parcel request(const char* descriptor) {
    Parcel data;
    data.writeInterfaceToken(String16(descriptor));
    return data;
  }

  // Collecting into a set makes the comparison independent of the order the registry lists names
  // in.
  std::set<std::string> names() {
    std::set<std::string> all;
    for (const String16& name : registry_->listServiceNames())
      all.insert(printableFromUtf16(name.view()).c_str());
    return all;
  }

  ProcessHarness harness_;
  sp<IServiceManager> registry_;
};

TEST_F(DemoProcessTest, RegistersEveryServiceUnderThePrefix) {
  // With prefix "p.", --many 3 adds three services numbered with five digits from 00000, and
  // --broken adds the three broken ones, giving twelve names in all.
  TestProcess demo = startDemo({"--name-prefix", "p.", "--many", "3", "--broken"});
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(names(),
            (std::set<std::string>{"p.demo", "p.demo.broken.empty", "p.demo.broken.hang",
                                   "p.demo.broken.oversized", "p.demo.checksum", "p.demo.counter",
                                   "p.demo.intent", "p.demo.many.00000", "p.demo.many.00001",
                                   "p.demo.many.00002", "p.demo.store", "p.demo.types"}));
}

TEST_F(DemoProcessTest, ServicesAnswerOverTheirConnection) {
  TestProcess demo = startDemo({});
  ASSERT_TRUE(demo.running());
  sp<IBinder> echo = registry_->findService(String16("demo"));
  ASSERT_NE(echo, nullptr);
  Parcel data = request(demo::kEchoDescriptor);
  data.writeInt32(7);
  data.writeString16(String16("hi"));
  Parcel reply;
  // Transaction code 3 on the echo service returns the arguments it was sent, so the reply renders
  // as the same i32 and string.
  ASSERT_EQ(echo->sendTransaction(3, data, &reply, 0), kOk);
  EXPECT_EQ(test_support::render(reply), "Parcel(i32 7, s16 \"hi\")");

  // One counter for every client.
  sp<IBinder> counter = registry_->findService(String16("demo.counter"));
  ASSERT_NE(counter, nullptr);
  ASSERT_EQ(counter->sendTransaction(demo::kCounterIncrement, request(demo::kCounterDescriptor),
                                     &reply, 0),
            kOk);
  // A second pool stands for another client; reaching the counter's address through it still reads
  // back the increment made through the first pool, showing there is one counter for all clients.
  ConnectionPool other_client;
  sp<IBinder> same_counter = connectToObject(counter->address(), other_client);
  ASSERT_NE(same_counter, nullptr);
  ASSERT_EQ(same_counter->sendTransaction(demo::kCounterGet, request(demo::kCounterDescriptor),
                                          &reply, 0),
            kOk);
  EXPECT_EQ(reply.readInt32(), 1);
}

TEST_F(DemoProcessTest, BrokenServicesFailTheWayTheyClaim) {
  TestProcess demo = startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  Parcel reply;

  sp<IBinder> empty = registry_->findService(String16("demo.broken.empty"));
  ASSERT_NE(empty, nullptr);
  // The empty service answers the interface query with an empty descriptor rather than an error.
  ASSERT_EQ(empty->sendTransaction(kInterfaceQueryTransaction, Parcel(), &reply, 0), kOk);
  EXPECT_EQ(reply.readString16(), String16());

  sp<IBinder> oversized = registry_->findService(String16("demo.broken.oversized"));
  ASSERT_NE(oversized, nullptr);
  // The oversized service's answer to the interface query arrives as kTooLarge instead of a reply.
  EXPECT_EQ(oversized->sendTransaction(kInterfaceQueryTransaction, Parcel(), &reply, 0), kTooLarge);

  sp<IBinder> hang = registry_->findService(String16("demo.broken.hang"));
  ASSERT_NE(hang, nullptr);
  ASSERT_EQ(hang->sendTransaction(kInterfaceQueryTransaction, Parcel(), &reply, 0), kOk);
  EXPECT_EQ(reply.readString16(), String16(demo::kHangDescriptor));
  // The timeout variable is set only while the impatient pool's proxy is made and unset right
  // after, so the 200 ms limit applies to that pool's calls and not to the shared pool the other
  // checks use.
  ASSERT_EQ(::setenv("QUENDA_TRANSACTION_TIMEOUT_MS", "200", 1), 0);
  ConnectionPool impatient;
  sp<IBinder> hang_proxy = connectToObject(hang->address(), impatient);
  ::unsetenv("QUENDA_TRANSACTION_TIMEOUT_MS");
  ASSERT_NE(hang_proxy, nullptr);
  // Method 1 of the hang service never answers, so with the 200 ms limit the call ends in
  // kTimedOut.
  EXPECT_EQ(hang_proxy->sendTransaction(1, request(demo::kHangDescriptor), &reply, 0), kTimedOut);

  // A handler stuck for good does not keep the process from ending on request.
  EXPECT_EQ(demo.stop(SIGTERM), 0);
}

TEST_F(DemoProcessTest, EndsCleanlyOnSignalAndItsNamesGo) {
  // Both signals are expected to end the demo with exit status 0.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TestProcess demo = startDemo({});
    ASSERT_TRUE(demo.running());
    ASSERT_NE(registry_->findService(String16("demo")), nullptr);
    EXPECT_EQ(demo.stop(signal), 0);
    // The name may outlive the process briefly, so the registry is polled every 10 ms for up to
    // ten seconds before checking it is gone.
    const auto deadline = Clock::now() + 10s;
    while (registry_->findService(String16("demo")) != nullptr && Clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(registry_->findService(String16("demo")), nullptr);
  }
}

TEST_F(DemoProcessTest, ASecondDemoTakesNoNameAndTheFirstKeepsAnswering) {
  TestProcess first = startDemo({});
  ASSERT_TRUE(first.running());
  const sp<IBinder> echo = registry_->findService(String16("demo"));
  ASSERT_NE(echo, nullptr);

  // Without a prefix the second demo asks for names the first already holds; it never prints ready
  // and exits with 1.
  TestProcess second =
      TestProcess::start({demoPath()}, {"QUENDA_REGISTRY=" + harness_.registryPath()});
  EXPECT_EQ(second.readToEnd(), "");  // never ready
  EXPECT_EQ(second.wait(), 1);

  // Its end took nothing of the first one's with it.
  const sp<IBinder> still = registry_->findService(String16("demo"));
  ASSERT_NE(still, nullptr);
  // An unchanged address shows the first demo's registration survived the second's failure.
  EXPECT_EQ(still->address(), echo->address());
  Parcel reply;
  EXPECT_EQ(still->sendTransaction(1, request(demo::kEchoDescriptor), &reply, 0), kOk);
  EXPECT_NE(registry_->findService(String16("demo.counter")), nullptr);
}

// A registry path that does not exist gives exit status 1; a --many value that is not a number
// gives 2; neither prints anything.
TEST_F(DemoProcessTest, FailsWithoutARegistryOrWithABadCommandLine) {
  TestProcess lost =
      TestProcess::start({demoPath()}, {"QUENDA_REGISTRY=" + harness_.folder() + "/nothing-here"});
  EXPECT_EQ(lost.readToEnd(), "");
  EXPECT_EQ(lost.wait(), 1);
  TestProcess confused = TestProcess::start({demoPath(), "--many", "lots"},
                                            {"QUENDA_REGISTRY=" + harness_.registryPath()});
  EXPECT_EQ(confused.readToEnd(), "");
  EXPECT_EQ(confused.wait(), 2);
}

}  // namespace
}  // namespace quenda::test_support
