// CallbackSet: who it holds, that a listener which reads nothing neither delays another nor
// stays past its bound, and that listeners coming and going by the thousand leave nothing
// behind. A listener that "goes" is an endpoint of this process closed: its clients see the
// hang-up that a process's end gives them.
#include "quenda/callback_set.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "quenda/serve.h"
#include "quenda/transaction_limit.h"
#include "runtime/calling/remote_object.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/server.h"
#include "tests/runtime/descriptor_helpers.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kChanged = 1;

// A value of /proc/self/status ("Threads", "VmRSS"), or -1.
long statusValue(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key + ":"))
      return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Waits (at most 10 s) for done() to hold.
template <typename Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Parcel changed(int32_t value, size_t padding = 0) {
  Parcel data;
  data.writeInt32(value);
  if (padding > 0)
    data.writeByteArray(std::vector<uint8_t>(padding, 0x5a));
  return data;
}

class CallbackSetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0); }

  void TearDown() override {
    setTransactionTimeLimit(std::nullopt);
    if (server_) {
      EXPECT_TRUE(server_->stop(10s));
    }
  }

  // A listener served here that records the values it is given.
  sp<IBinder> startRecordingListener() {
    UniqueFd listener;
    EXPECT_EQ(listenOnEndpoint(folder_.file("listener"), Blocking::kYes, &listener), kOk);
    Server::Options options;
    recorder_ = sp<Recorder>::make(this);
    options.root = recorder_;
    EXPECT_EQ(Server::start(std::move(listener), std::move(options), &server_), kOk);
    return sp<RemoteObject>::make(ObjectAddress{folder_.file("listener"), wire::kRegistryHandle},
                                  pool_, std::nullopt);
  }

  std::vector<int32_t> recorded() {
    std::lock_guard lock(mutex_);
    return recorded_;
  }

  // A listener whose endpoint accepts nothing and reads nothing, as a stopped process.
  sp<IBinder> silentListener(const std::string& endpoint, UniqueFd* socket) {
    EXPECT_EQ(listenOnEndpoint(endpoint, Blocking::kYes, socket), kOk);
    return sp<RemoteObject>::make(ObjectAddress{endpoint, 1}, pool_, std::nullopt);
  }

  class Recorder : public LocalObject {
   public:
    explicit Recorder(CallbackSetTest* test)
        : LocalObject(String16("test.IListener")), test_(test) {}

   protected:
    status_t onTransaction(uint32_t code, const Parcel& data, Parcel*, uint32_t) override {
      if (code != kChanged)
        return kUnknownTransaction;
      std::lock_guard lock(test_->mutex_);
      test_->recorded_.push_back(data.readInt32());
      return kOk;
    }

   private:
    CallbackSetTest* test_;
  };

  TempDirectory folder_;
  // The process's pool, as a service's listeners use: a sender thread may hold the last proxy
  // for a while after its set is gone, and the pool must outlive every proxy.
  ConnectionPool& pool_ = ConnectionPool::instance();
  sp<Server> server_;
  sp<Recorder> recorder_;
  std::mutex mutex_;
  std::vector<int32_t> recorded_;  // guarded by mutex_
};

TEST_F(CallbackSetTest, HoldsEachListenerOnceWithinItsBound) {
  CallbackSet set(CallbackSet::Options{.max_pending = 4, .max_listeners = 2});
  UniqueFd first_socket;
  UniqueFd second_socket;
  UniqueFd third_socket;
  const sp<IBinder> first = silentListener(folder_.file("first"), &first_socket);
  const sp<IBinder> second = silentListener(folder_.file("second"), &second_socket);
  const sp<IBinder> third = silentListener(folder_.file("third"), &third_socket);
  // The same object through another proxy is the same listener.
  const sp<IBinder> first_again = sp<RemoteObject>::make(first->address(), pool_, std::nullopt);
  struct Step {
    const char* name;
    std::function<bool()> run;
    size_t size;
  };
  const Step steps[] = {
      {"a null listener", [&] { return set.add(nullptr) == kBadValue; }, 0},
      {"add", [&] { return set.add(first) == kOk; }, 1},
      {"add again", [&] { return set.add(first_again) == kOk; }, 1},
      {"add another", [&] { return set.add(second) == kOk; }, 2},
      {"one more than the bound", [&] { return set.add(third) == kNoMemory; }, 2},
      {"remove", [&] { return set.remove(first_again); }, 1},
      {"remove again", [&] { return !set.remove(first); }, 1},
      {"a listener whose process is gone",
       [&] {
         const sp<IBinder> gone =
             sp<RemoteObject>::make(ObjectAddress{folder_.file("none"), 1}, pool_, std::nullopt);
         return set.add(gone) == kDeadObject;
       },
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(step.run());
    EXPECT_EQ(set.size(), step.size);
  }
  EXPECT_EQ(set.dropped(), 0u);
}

// The quiet listener's buffers fill and its queue reaches the bound, while the other gets
// every call in order. The limit is long, so a set that waited for the quiet one would not
// deliver in time.
TEST_F(CallbackSetTest, AListenerThatReadsNothingDelaysNobodyAndIsDropped) {
  setTransactionTimeLimit(60s);
  const sp<IBinder> live = startRecordingListener();
  UniqueFd socket;
  const sp<IBinder> quiet = silentListener(folder_.file("quiet"), &socket);
  CallbackSet set(CallbackSet::Options{.max_pending = 32, .max_listeners = 8});
  ASSERT_EQ(set.add(quiet), kOk);
  ASSERT_EQ(set.add(live), kOk);
  constexpr int kCalls = 2000;
  for (int i = 0; i < kCalls; ++i) {
    // Paced to the live listener, which keeps well within its bound while the quiet one
    // reaches it.
    ASSERT_TRUE(eventually([&] { return recorded().size() + 8 > static_cast<size_t>(i); }))
        << recorded().size() << " recorded; " << set.size() << " held";
    set.send(kChanged, changed(i, 16 * 1024));
  }
  ASSERT_TRUE(eventually([&] { return recorded().size() == kCalls; }));
  const std::vector<int32_t> values = recorded();
  for (int i = 0; i < kCalls; ++i)
    ASSERT_EQ(values[i], i);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.dropped(), 1u);
}

// Calls reach a listener in the order they were sent, each once, however they leave: one at
// a time to a listener that has read all before, many in one write while it is busy, and in
// pieces, the rest of a frame too big for the socket written before anything after it.
TEST_F(CallbackSetTest, CallsArriveInOrderHoweverTheyAreWritten) {
  const sp<IBinder> live = startRecordingListener();
  CallbackSet set(CallbackSet::Options{.max_pending = 1 << 16, .max_listeners = 8});
  ASSERT_EQ(set.add(live), kOk);
  struct Case {
    const char* name;
    int calls;
    size_t padding;
    bool paced;  // each call waits for the one before to arrive
  };
  const Case cases[] = {
      {"one at a time", 200, 0, true},
      {"a burst", 20'000, 0, false},
      {"a burst of frames larger than the socket takes", 40, 512 * 1024, false},
      {"large frames one at a time", 10, 512 * 1024, true},
  };
  int32_t next = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t before = recorded().size();
    for (int i = 0; i < test.calls; ++i) {
      if (test.paced) {
        ASSERT_TRUE(eventually([&] { return recorded().size() == before + i; }));
      }
      set.send(kChanged, changed(next++, test.padding));
    }
    ASSERT_TRUE(eventually([&] { return recorded().size() == before + test.calls; }))
        << recorded().size() - before << " of " << test.calls << " arrived";
  }
  const std::vector<int32_t> values = recorded();
  for (int32_t i = 0; i < next; ++i)
    ASSERT_EQ(values[i], i);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.dropped(), 0u);
}

// Each cycle adds a listener, sends it a call and closes its endpoint; the death notice takes
// it out. Afterwards the process holds what it held before: descriptors and threads exactly,
// resident memory within 4 MiB (the allocator keeps some of what it was given).
TEST_F(CallbackSetTest, TenThousandListenersComingAndGoingLeaveNothingBehind) {
  CallbackSet set;
  const std::string base = "@quenda-test-callbacks." + std::to_string(::getpid()) + ".";
  const auto cycle = [&](int i) {
    UniqueFd socket;
    const sp<IBinder> listener = silentListener(base + std::to_string(i), &socket);
    ASSERT_EQ(set.add(listener), kOk);
    set.send(kChanged, changed(i));
    socket.reset();  // the listener's process ends
    ASSERT_TRUE(eventually([&] { return set.size() == 0; }));
  };
  // The first cycles start what lives as long as the process (the death watcher's thread).
  for (int i = 0; i < 10; ++i)
    cycle(i);
  std::this_thread::sleep_for(200ms);  // for the last sender thread to end
  const int descriptors = openDescriptorCount();
  const long threads = statusValue("Threads");
  const long resident_kib = statusValue("VmRSS");
  for (int i = 10; i < 10'010; ++i) {
    cycle(i);
    if (HasFatalFailure())
      return;
  }
  EXPECT_TRUE(eventually([&] { return statusValue("Threads") == threads; }))
      << statusValue("Threads") << " threads, " << threads << " before";
  EXPECT_TRUE(eventually([&] { return openDescriptorCount() == descriptors; }))
      << openDescriptorCount() << " descriptors, " << descriptors << " before";
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed memory stays quarantined, so the resident size says nothing
  // there; that build's leak checker covers it instead.
  EXPECT_LE(statusValue("VmRSS"), resident_kib + 4 * 1024);
#else
  (void)resident_kib;
#endif
}

}  // namespace
}  // namespace quenda::test_support
