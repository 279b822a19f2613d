// quenda-demo's counter and its listeners, as processes against a real registry: listeners
// coming and going by the thousand leave the demo's descriptors, threads and memory where
// they were, a killed listener is forgotten at once, and a stopped one is dropped past its
// bound while another is told of every change.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/wire_format.h"
#include "quenda/local_object.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/server.h"
#include "services/counter_service.h"
#include "testing/process_harness.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Done>
bool eventually(Done done, std::chrono::milliseconds patience = 10s) {
  const auto deadline = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What quenda-demo holds, from /proc.
struct Holdings {
  long descriptors = -1;
  long threads = -1;
  long resident_kib = -1;
};

Holdings holdingsOf(pid_t pid) {
  Holdings held;
  std::error_code error;
  held.descriptors = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++held.descriptors;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:"))
      held.threads = std::stol(line.substr(8));
    else if (line.starts_with("VmRSS:"))
      held.resident_kib = std::stol(line.substr(6));
  }
  return held;
}

// A listener served in this process on an endpoint of its own: it counts the changes.
class CountingListener : public LocalObject {
 public:
  CountingListener() : LocalObject(String16(demo::kCounterListenerDescriptor)) {}
  std::atomic<int> changes{0};

 protected:
  status_t onTransaction(uint32_t code, const Parcel&, Parcel*, uint32_t) override {
    if (code != demo::kCounterListenerChanged)
      return kUnknownTransaction;
    ++changes;
    return kOk;
  }
};

class CounterListenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketTransport::install();
    ASSERT_TRUE(harness_.registryStarted());
    registry_ = serviceManagerFromBinder(connectToObject(
        {harness_.registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
    ASSERT_NE(registry_, nullptr);
  }

  // A counter named name (a demo's, with its prefix), after the demo was started.
  sp<IBinder> counter(const std::string& name) {
    return registry_->findService(String16(name.c_str()));
  }

  static status_t add(const sp<IBinder>& counter) {
    Parcel data;
    data.writeInterfaceToken(String16(demo::kCounterDescriptor));
    data.writeInt32(1);
    Parcel reply;
    return counter->sendTransaction(demo::kCounterAdd, data, &reply, 0);
  }

  // The dump line "KEY: N" of the counter named name, as N; -1 without one.
  long dumped(const std::string& name, const std::string& key) {
    const ProcessResult dump = harness_.mardle({"dump", name});
    const size_t at = dump.out.find("\n" + key + ": ");
    return at == std::string::npos ? -1 : std::stol(dump.out.substr(at + key.size() + 3));
  }

  ProcessHarness harness_;
  sp<IServiceManager> registry_;
};

// Each cycle serves a listener on a new endpoint, subscribes it, has it told of one change
// and closes the endpoint: the demo sees the hang-up its process's end would give. Afterwards
// the demo holds the descriptors it held before, no more threads, and its resident memory within
// 8 MiB (its allocator keeps some of what it was given, and each ended thread's stack may
// stay cached).
TEST_F(CounterListenersTest, TenThousandListenersComingAndGoingLeaveTheDemoAsItWas) {
  TestProcess demo = harness_.startDemo({});
  ASSERT_TRUE(demo.running());
  const sp<IBinder> counter = this->counter("demo.counter");
  ASSERT_NE(counter, nullptr);
  const std::string base = "@quenda-test-counter." + std::to_string(::getpid()) + ".";
  const auto cycle = [&](int i) {
    const std::string endpoint = base + std::to_string(i);
    UniqueFd socket;
    ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kYes, &socket), kOk);
    const auto listener = sp<CountingListener>::make();
    Server::Options options;
    options.root = listener;
    sp<Server> server;
    ASSERT_EQ(Server::start(std::move(socket), std::move(options), &server), kOk);
    const ObjectAddress address{endpoint, wire::kRegistryHandle};
    Parcel data;
    data.writeInterfaceToken(String16(demo::kCounterDescriptor));
    data.writeObjectAddress(&address);
    Parcel reply;
    ASSERT_EQ(counter->sendTransaction(demo::kCounterSubscribe, data, &reply, 0), kOk);
    ASSERT_EQ(add(counter), kOk);
    ASSERT_TRUE(eventually([&] { return listener->changes.load() == 1; }));
    ASSERT_TRUE(server->stop(10s));
  };
  const auto allGone = [&] {
    return eventually([&] { return dumped("demo.counter", "listeners") == 0; });
  };
  // The first cycles start what lives as long as the demo (its death watcher's thread).
  for (int i = 0; i < 10; ++i)
    cycle(i);
  ASSERT_TRUE(allGone());
  std::this_thread::sleep_for(200ms);  // for the last listener's sender thread to end
  const Holdings before = holdingsOf(demo.pid());
  ASSERT_GT(before.threads, 0);
  // A sanitized build runs each cycle many times slower; a tenth of them still shows it
  // leaks nothing, within the test's time limit.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kCycles = 1'000;
#else
  constexpr int kCycles = 10'000;
#endif
  for (int i = 10; i < 10 + kCycles; ++i) {
    cycle(i);
    if (HasFatalFailure())
      return;
    // At most a hundred gone listeners at once, well within what the counter holds.
    if (i % 100 == 0) {
      ASSERT_TRUE(allGone()) << "cycle " << i;
    }
  }
  ASSERT_TRUE(allGone());
  EXPECT_EQ(dumped("demo.counter", "dropped"), 0);
  Holdings after;
  EXPECT_TRUE(eventually([&] {
    after = holdingsOf(demo.pid());
    // Its workers may have idled out meanwhile: fewer threads is no leak.
    return after.descriptors == before.descriptors && after.threads <= before.threads;
  })) << after.descriptors
      << " descriptors and " << after.threads << " threads, " << before.descriptors << " and "
      << before.threads << " before";
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed memory stays quarantined, so the resident size says nothing
  // there; that build's leak checker covers it instead.
  EXPECT_LE(after.resident_kib, before.resident_kib + 8 * 1024);
#endif
}

// Listener processes subscribed through the generated proxy. One that is killed is gone
// from the dump within a second; one that is stopped is dropped once past its bound (256
// calls queued, after its socket's buffers filled), while another is told of every change.
TEST_F(CounterListenersTest, AListenerKilledOrStoppedIsForgottenAndDelaysNobody) {
  struct Case {
    const char* name;
    int signal;  // sent to the victim listener
    int adds;    // changes made afterwards, each one told to a witness listener
    long held;   // listeners held at the end
    long dropped;
  };
  for (const Case& c : {Case{"killed", SIGKILL, 0, 0, 0}, Case{"stopped", SIGSTOP, 5000, 1, 1}}) {
    SCOPED_TRACE(c.name);
    TestProcess demo = harness_.startDemo({"--name-prefix", std::string(c.name) + "."});
    ASSERT_TRUE(demo.running());
    const std::string name = std::string(c.name) + ".demo.counter";
    const std::vector<std::string> environment = {"QUENDA_COUNTER_NAME=" + name};
    TestProcess victim = harness_.startService({QUENDA_COUNTER_LISTENER_PATH}, environment);
    ASSERT_TRUE(victim.running());
    TestProcess witness;
    if (c.adds > 0) {
      witness = harness_.startService({QUENDA_COUNTER_LISTENER_PATH}, environment);
      ASSERT_TRUE(witness.running());
    }
    const sp<IBinder> counter = this->counter(name);
    ASSERT_NE(counter, nullptr);
    ASSERT_EQ(dumped(name, "listeners"), c.adds > 0 ? 2 : 1);

    if (c.signal == SIGSTOP) {
      ASSERT_TRUE(victim.suspend());
    } else {
      ASSERT_EQ(::kill(victim.pid(), c.signal), 0);
    }
    // The witness's lines are read as they come, so that it never waits on its pipe.
    std::vector<std::string> told;
    std::atomic<int> told_count{0};
    std::thread reader([&] {
      for (int i = 0; i < c.adds; ++i) {
        std::optional<std::string> line = witness.nextLine(20s);
        if (!line)
          break;
        told.push_back(*line);
        ++told_count;
      }
    });
    // Paced to the witness, which keeps well within its bound on a busy machine while the
    // stopped one reaches it.
    int added = 0;
    while (added < c.adds && eventually([&] { return told_count.load() + 64 > added; }) &&
           add(counter) == kOk)
      ++added;
    reader.join();
    EXPECT_EQ(added, c.adds);
    const auto start = Clock::now();
    EXPECT_TRUE(eventually([&] { return dumped(name, "listeners") == c.held; }, 1s))
        << dumped(name, "listeners") << " listeners after " << (Clock::now() - start) / 1ms
        << " ms";
    EXPECT_TRUE(eventually([&] { return dumped(name, "dropped") == c.dropped; }));
    ASSERT_EQ(told.size(), static_cast<size_t>(c.adds));
    for (int i = 0; i < c.adds; ++i)
      ASSERT_EQ(told[i], "changed " + std::to_string(i + 1)) << "change " << i;
    if (c.signal == SIGSTOP) {
      EXPECT_TRUE(victim.resume());
    }
  }
}

}  // namespace
}  // namespace quenda::test_support
