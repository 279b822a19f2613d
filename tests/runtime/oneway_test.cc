// One-way calls end to end in one process: the frames a server answers (or does not), the
// order a proxy's one-way calls run in, a sender held back by a receiver that reads nothing,
// and a stand-in peer of a release that answers them.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "quenda/serve.h"
#include "quenda/string8.h"
#include "quenda/transaction_limit.h"
#include "runtime/calling/oneway_channel.h"
#include "runtime/calling/remote_object.h"
#include "testing/frames/frame_io.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/server.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRecord = 1;  // records its i32 argument
constexpr uint32_t kEcho = 2;    // answers its i32 argument
constexpr uint32_t kBlock = 3;   // waits until the test lets it go
constexpr char kDescriptor[] = "test.IOneway";

class OnewayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0); }

  void startServer(WorkerPool::Limits workers = {}) {
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint(), Blocking::kYes, &listener), kOk);
    Server::Options options;
    options.root =
        makeServiceObject(kDescriptor, {{kRecord,
                                         [this](const Parcel& data, Parcel*) {
                                           const int running = running_.fetch_add(1) + 1;
                                           std::lock_guard lock(mutex_);
                                           most_running_ = std::max(most_running_, running);
                                           recorded_.push_back(data.readInt32());
                                           running_.fetch_sub(1);
                                           changed_.notify_all();
                                           return kOk;
                                         }},
                                        {kEcho,
                                         [](const Parcel& data, Parcel* reply) {
                                           reply->writeInt32(data.readInt32());
                                           return kOk;
                                         }},
                                        {kBlock, [this](const Parcel&, Parcel*) {
                                           std::unique_lock lock(mutex_);
                                           changed_.wait(lock, [this] { return released_; });
                                           return kOk;
                                         }}});
    options.workers = workers;
    ASSERT_EQ(Server::start(std::move(listener), std::move(options), &server_), kOk);
  }

  static Parcel request(int32_t value, size_t padding = 0) {
    Parcel data;
    data.writeInterfaceToken(String16(kDescriptor));
    data.writeInt32(value);
    if (padding > 0)
      data.writeByteArray(std::vector<uint8_t>(padding, 0x5a));
    return data;
  }

  // Writes one frame to the server on client.
  static void send(int client, uint32_t target, uint32_t code, uint32_t flags, int32_t value) {
    const Parcel data = request(value);
    ASSERT_EQ(writeFrame(client, {.target = target, .code = code, .flags = flags}, data.data(),
                         Clock::now() + 10s),
              kOk);
  }

  void TearDown() override {
    release();
    setTransactionTimeLimit(std::nullopt);
    if (server_) {
      EXPECT_TRUE(server_->stop(10s));
    }
  }

  std::string endpoint() const { return folder_.file("server"); }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits (at most 10 s) until count calls were recorded; their arguments in the order run.
  std::vector<int32_t> recordedOnce(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return recorded_.size() >= count; });
    return recorded_;
  }

  TempDirectory folder_;
  sp<Server> server_;
  ConnectionPool pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> recorded_;  // guarded by mutex_
  int most_running_ = 0;           // guarded by mutex_
  bool released_ = false;          // guarded by mutex_
  std::atomic<int> running_{0};
};

// Each frame goes first on a raw connection, then a two-way echo: the first reply read is the
// echo's unless the frame itself is answered.
TEST_F(OnewayTest, AServerAnswersNothingToAOneWayFrame) {
  struct Case {
    const char* name;
    uint32_t target;
    uint32_t code;
    uint32_t flags;
    status_t first_reply;  // the status of the first reply read
    size_t runs;           // calls of kRecord that ran
  };
  const Case cases[] = {
      {"one-way call", wire::kRegistryHandle, kRecord, kFlagOneway, kOk, 1},
      {"one-way to an unknown handle", 4242, kRecord, kFlagOneway, kOk, 0},
      {"one-way of an unknown code", wire::kRegistryHandle, 99, kFlagOneway, kOk, 0},
      {"one-way interface query", wire::kRegistryHandle, kInterfaceQueryTransaction, kFlagOneway,
       kOk, 0},
      {"one-way trace request", wire::kRegistryHandle, kTraceTransaction, kFlagOneway, kOk, 0},
      {"a flag of a later release", wire::kRegistryHandle, kRecord, 0x2, kBadValue, 0},
      {"one-way with a later flag", wire::kRegistryHandle, kRecord, kFlagOneway | 0x80, kBadValue,
       0},
  };
  startServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = recordedOnce(0).size();
    UniqueFd client;
    ASSERT_EQ(connectToEndpoint(endpoint(), &client), kOk);
    send(client.get(), c.target, c.code, c.flags, 7);
    send(client.get(), wire::kRegistryHandle, kEcho, 0, 99);
    wire::FrameHeader header;
    std::vector<uint8_t> payload;
    ASSERT_EQ(readFrame(client.get(), Clock::now() + 10s, &header, &payload), kOk);
    EXPECT_EQ(static_cast<status_t>(header.code), c.first_reply);
    if (c.first_reply == kOk) {
      Parcel answer;
      answer.setData(payload);
      EXPECT_EQ(answer.readInt32(), 99);  // the echo's: the frame before it had no reply
    }
    // The one-way frame ran before the echo was answered: frames run in turn.
    EXPECT_EQ(recordedOnce(0).size() - before, c.runs);
  }
}

TEST_F(OnewayTest, AProxysOneWayCallsRunInOrderOneAtATime) {
  startServer();
  const sp<IBinder> proxy = connectToObject({endpoint(), wire::kRegistryHandle}, pool_);
  ASSERT_NE(proxy, nullptr);
  constexpr int kCalls = 500;
  for (int i = 0; i < kCalls; ++i)
    ASSERT_EQ(proxy->sendTransaction(kRecord, request(i), nullptr, kFlagOneway), kOk);
  const std::vector<int32_t> recorded = recordedOnce(kCalls);
  ASSERT_EQ(recorded.size(), size_t{kCalls});
  for (int i = 0; i < kCalls; ++i)
    ASSERT_EQ(recorded[i], i);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(most_running_, 1);
  // And a proxy sends no flag this release does not know.
  Parcel reply;
  EXPECT_EQ(proxy->sendTransaction(kRecord, request(1), &reply, 0x4), kBadValue);
}

// A receiver whose handler never returns reads nothing more from that connection: the sender
// waits for room in the socket, at most the transaction limit, and then fails. Meanwhile the
// service answers other connections.
TEST_F(OnewayTest, ASenderWaitsForRoomAtMostTheTransactionLimit) {
  startServer();
  setTransactionTimeLimit(300ms);
  const sp<IBinder> proxy = connectToObject({endpoint(), wire::kRegistryHandle}, pool_);
  ASSERT_NE(proxy, nullptr);
  ASSERT_EQ(proxy->sendTransaction(kBlock, request(0), nullptr, kFlagOneway), kOk);
  // 64 KiB each: the two sockets' buffers hold a few megabytes at most.
  constexpr int kMostCalls = 200;
  status_t status = kOk;
  int sent = 0;
  while (status == kOk && sent < kMostCalls) {
    status = proxy->sendTransaction(kRecord, request(sent, 64 * 1024), nullptr, kFlagOneway);
    sent += status == kOk ? 1 : 0;
  }
  EXPECT_EQ(status, kTimedOut);
  EXPECT_LT(sent, kMostCalls);
  // A limit a loaded machine cannot miss, for the call that must be answered.
  setTransactionTimeLimit(10s);
  Parcel reply;
  EXPECT_EQ(proxy->sendTransaction(kEcho, request(5), &reply, 0), kOk);
  EXPECT_EQ(reply.readInt32(), 5);
}

// The object's one place is taken, so the call waits in the pool when its sender goes: it
// runs all the same, where a call that wants a reply would be dropped.
TEST_F(OnewayTest, AOneWayCallRunsAfterItsSenderHasGone) {
  startServer({.max_workers = 2, .per_key_limit = 1});
  UniqueFd blocker;
  ASSERT_EQ(connectToEndpoint(endpoint(), &blocker), kOk);
  send(blocker.get(), wire::kRegistryHandle, kBlock, kFlagOneway, 0);
  {
    UniqueFd client;
    ASSERT_EQ(connectToEndpoint(endpoint(), &client), kOk);
    send(client.get(), wire::kRegistryHandle, kRecord, kFlagOneway, 41);
  }
  std::this_thread::sleep_for(100ms);  // time for the server to see the sender go
  release();
  EXPECT_EQ(recordedOnce(1), std::vector<int32_t>{41});
}

// A peer of the release before one-way calls runs every transaction and answers it: a sender
// takes those answers off the socket, says so once, and keeps sending.
TEST_F(OnewayTest, APeerThatAnswersOneWayCallsIsToldAndDrained) {
  const std::string old_endpoint = folder_.file("old");
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(old_endpoint, Blocking::kYes, &listener), kOk);
  std::atomic<int> answered{0};
  std::vector<uint32_t> codes;
  std::thread old_peer([&] {
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    wire::FrameHeader header;
    std::vector<uint8_t> payload;
    while (readFrame(client.get(), Clock::now() + 10s, &header, &payload) == kOk) {
      codes.push_back(header.code);
      if (writeFrame(client.get(), {.kind = wire::FrameKind::kReply}, {}, Clock::now() + 10s) !=
          kOk)
        return;
      answered.fetch_add(1);
    }
  });
  testing::internal::CaptureStderr();
  {
    OnewayChannel channel(old_endpoint, std::nullopt);
    for (uint32_t code = 1; code <= 5; ++code) {
      EXPECT_EQ(channel.send(wire::kRegistryHandle, code, request(0), kFlagOneway), kOk);
      // Each answer is in before the next call, which takes it.
      for (int waited = 0; answered.load() < static_cast<int>(code) && waited < 10'000; ++waited)
        std::this_thread::sleep_for(1ms);
    }
  }  // closing the channel ends the stand-in
  old_peer.join();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, onewayAnsweredWarning(old_endpoint) + "\n");
  EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace quenda::test_support
