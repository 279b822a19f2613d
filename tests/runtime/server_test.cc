// The server in this process, driven by raw client sockets: what a misbehaving client can
// and cannot do to it, the connection limit, idle and pipelining clients, and stopping.
#include "runtime/serving/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "quenda/calling_identity.h"
#include "quenda/local_object.h"
#include "quenda/object_directory.h"
#include "quenda/serve.h"
#include "quenda/string8.h"
#include "runtime/io/unix_socket.h"
#include "testing/frames/frame_io.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kIdentity = 1;
constexpr uint32_t kEchoValue = 2;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0); }

  void startServer(size_t max_connections = std::numeric_limits<size_t>::max(),
                   WorkerPool::Limits workers = {defaults::kServingWorkers,
                                                 defaults::kWorkersPerObject}) {
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint(), Blocking::kYes, &listener), kOk);
    Server::Options options;
    // The root answers with the connection id the server gave the caller.
    options.root = makeServiceObject(
        "test.IRoot", {{kIdentity,
                        [](const Parcel&, Parcel* reply) {
                          reply->writeInt32(static_cast<int32_t>(callingIdentity().connection));
                          return kOk;
                        }},
                       {kEchoValue, [](const Parcel& data, Parcel* reply) {
                          reply->writeInt32(data.readInt32());
                          return kOk;
                        }}});
    options.on_disconnect = [this](uint64_t connection) {
      disconnected_.store(static_cast<int64_t>(connection));
    };
    options.max_connections = max_connections;
    options.workers = workers;
    ASSERT_EQ(Server::start(std::move(listener), std::move(options), &server_), kOk);
  }

  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->stop(10s));
    }
  }

  std::string endpoint() const { return folder_.file("server"); }

  UniqueFd connectClient() {
    UniqueFd fd;
    EXPECT_EQ(connectToEndpoint(endpoint(), &fd), kOk);
    return fd;
  }

  // One transaction on handle by hand; the reply's status, or the transport's failure.
  static status_t call(int fd, uint32_t handle, int32_t* connection = nullptr) {
    Parcel data;
    data.writeInterfaceToken(String16("test.IRoot"));
    const wire::FrameHeader request{
        .kind = wire::FrameKind::kTransaction, .target = handle, .code = kIdentity};
    if (const status_t status = writeFrame(fd, request, data.data(), Clock::now() + 10s);
        status != kOk)
      return status;
    wire::FrameHeader reply;
    std::vector<uint8_t> payload;
    if (const status_t status = readFrame(fd, Clock::now() + 10s, &reply, &payload); status != kOk)
      return status;
    if (connection != nullptr) {
      Parcel answer;
      answer.setData(payload);
      *connection = answer.readInt32();
    }
    return static_cast<status_t>(reply.code);
  }

  // Sends a transaction to handle without waiting for its reply.
  static void send(int fd, uint32_t handle, uint32_t code, const char* descriptor) {
    Parcel data;
    data.writeInterfaceToken(String16(descriptor));
    const wire::FrameHeader request{
        .kind = wire::FrameKind::kTransaction, .target = handle, .code = code};
    ASSERT_EQ(writeFrame(fd, request, data.data(), Clock::now() + 10s), kOk);
  }

  // The descriptor the object at handle reports, asked on fd by hand; empty without a reply.
  static String16 descriptorOf(int fd, uint32_t handle) {
    send(fd, handle, kInterfaceQueryTransaction, "");
    wire::FrameHeader header;
    std::vector<uint8_t> payload;
    if (readFrame(fd, Clock::now() + 10s, &header, &payload) != kOk)
      return String16();
    Parcel descriptor;
    descriptor.setData(payload);
    return descriptor.readString16();
  }

  // True once the server closed fd (the client reads end of file).
  static bool closedByServer(int fd) {
    char byte;
    return waitReadable(fd, Clock::now() + 10s) == kOk && ::recv(fd, &byte, 1, 0) == 0;
  }

  TempDirectory folder_;
  sp<Server> server_;
  std::atomic<int64_t> disconnected_{-1};
};

TEST_F(ServerTest, AnswersTheRootAndRefusesUnknownHandles) {
  startServer();
  UniqueFd client = connectClient();
  int32_t connection = 0;
  EXPECT_EQ(call(client.get(), wire::kRegistryHandle, &connection), kOk);
  EXPECT_NE(connection, 0);
  EXPECT_EQ(call(client.get(), 777777), kNameNotFound);
  EXPECT_EQ(call(client.get(), wire::kRegistryHandle), kOk);
}

TEST_F(ServerTest, MalformedFrameClosesOnlyThatConnection) {
  startServer();
  UniqueFd healthy = connectClient();
  ASSERT_EQ(call(healthy.get(), wire::kRegistryHandle), kOk);

  std::vector<std::vector<uint8_t>> bad_frames;
  std::array<uint8_t, wire::kFrameHeaderSize> header;
  wire::encodeFrameHeader({.kind = wire::FrameKind::kTransaction}, header);
  header[0] ^= 1;  // magic
  bad_frames.emplace_back(header.begin(), header.end());
  wire::encodeFrameHeader({.kind = wire::FrameKind::kTransaction,
                           .length = static_cast<uint32_t>(wire::kMaxParcelBytes + 1)},
                          header);
  bad_frames.emplace_back(header.begin(), header.end());
  wire::encodeFrameHeader({.kind = wire::FrameKind::kReply}, header);  // not for a server
  bad_frames.emplace_back(header.begin(), header.end());

  for (const auto& frame : bad_frames) {
    UniqueFd rogue = connectClient();
    ASSERT_EQ(::send(rogue.get(), frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(closedByServer(rogue.get()));
  }
  EXPECT_EQ(call(healthy.get(), wire::kRegistryHandle), kOk);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreRefusedUntilOneCloses) {
  startServer(2);
  UniqueFd first = connectClient();
  UniqueFd second = connectClient();
  ASSERT_EQ(call(first.get(), wire::kRegistryHandle), kOk);
  ASSERT_EQ(call(second.get(), wire::kRegistryHandle), kOk);
  UniqueFd third = connectClient();
  EXPECT_TRUE(closedByServer(third.get()));

  first.reset();
  // The server notices the closed connection on its own thread.
  const auto deadline = Clock::now() + 10s;
  while (server_->connectionCount() > 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  UniqueFd fourth = connectClient();
  EXPECT_EQ(call(fourth.get(), wire::kRegistryHandle), kOk);
}

TEST_F(ServerTest, ClosedConnectionIsReportedWithItsId) {
  startServer();
  UniqueFd client = connectClient();
  int32_t connection = 0;
  ASSERT_EQ(call(client.get(), wire::kRegistryHandle, &connection), kOk);
  client.reset();
  const auto deadline = Clock::now() + 10s;
  while (disconnected_.load() < 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(disconnected_.load(), connection);
}

// Three hundred idle clients (more than a process could once hold at all) cost no thread:
// each stays connected, and another client is still answered at once.
TEST_F(ServerTest, IdleConnectionsStayAndOthersAreServed) {
  startServer();
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 300; ++i)
    idle.push_back(connectClient());
  UniqueFd client = connectClient();
  EXPECT_EQ(call(client.get(), wire::kRegistryHandle), kOk);
  const auto deadline = Clock::now() + 10s;
  while (server_->connectionCount() < idle.size() + 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_->connectionCount(), idle.size() + 1);
  EXPECT_EQ(call(idle.back().get(), wire::kRegistryHandle), kOk);
}

// A client that sends two requests without waiting gets two replies, in order: the second is
// read only once the first is answered.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredOneAfterTheOther) {
  startServer();
  UniqueFd client = connectClient();
  Parcel data;
  data.writeInterfaceToken(String16("test.IRoot"));
  std::vector<uint8_t> both;
  for (uint32_t handle : {wire::kRegistryHandle, 777777u}) {
    std::vector<uint8_t> frame;
    ASSERT_EQ(wire::encodeFrame(
                  {.kind = wire::FrameKind::kTransaction, .target = handle, .code = kIdentity},
                  data.data(), &frame),
              kOk);
    both.insert(both.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(::send(client.get(), both.data(), both.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(both.size()));
  wire::FrameHeader reply;
  std::vector<uint8_t> payload;
  ASSERT_EQ(readFrame(client.get(), Clock::now() + 10s, &reply, &payload), kOk);
  EXPECT_EQ(static_cast<status_t>(reply.code), kOk);
  ASSERT_EQ(readFrame(client.get(), Clock::now() + 10s, &reply, &payload), kOk);
  EXPECT_EQ(static_cast<status_t>(reply.code), kNameNotFound);
  EXPECT_EQ(call(client.get(), wire::kRegistryHandle), kOk);
}

// A client calling in a loop has its next calls answered by the worker that answered the
// last one; whatever that worker cannot answer itself (a descriptor query, another handle, a
// frame cut in two, bytes that are no frame) goes to the loop, in order, and every reply still
// belongs to its own request.
TEST_F(ServerTest, CallsThatFollowOnOneConnectionGetTheirOwnReplies) {
  startServer();
  UniqueFd client = connectClient();
  const auto echoFrame = [](int32_t value) {
    Parcel data;
    data.writeInterfaceToken(String16("test.IRoot"));
    data.writeInt32(value);
    std::vector<uint8_t> frame;
    EXPECT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kTransaction,
                                 .target = wire::kRegistryHandle,
                                 .code = kEchoValue},
                                data.data(), &frame),
              kOk);
    return frame;
  };
  const auto echoed = [&](int32_t* value) {
    wire::FrameHeader reply;
    std::vector<uint8_t> payload;
    if (const status_t status = readFrame(client.get(), Clock::now() + 10s, &reply, &payload);
        status != kOk)
      return status;
    Parcel answer;
    answer.setData(payload);
    *value = answer.readInt32();
    return static_cast<status_t>(reply.code);
  };
  for (int32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> frame = echoFrame(round);
    if (round % 50 == 7) {
      // Cut in two, with a pause longer than a worker waits for a follow-up.
      const size_t half = frame.size() / 2;
      ASSERT_EQ(::send(client.get(), frame.data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
      std::this_thread::sleep_for(2ms);
      ASSERT_EQ(::send(client.get(), frame.data() + half, frame.size() - half, MSG_NOSIGNAL),
                static_cast<ssize_t>(frame.size() - half));
    } else {
      ASSERT_EQ(::send(client.get(), frame.data(), frame.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(frame.size()));
    }
    int32_t value = -1;
    ASSERT_EQ(echoed(&value), kOk);
    EXPECT_EQ(value, round);
    if (round % 10 == 3) {
      EXPECT_EQ(call(client.get(), 777777), kNameNotFound);
    }
    if (round % 10 == 5) {
      EXPECT_EQ(descriptorOf(client.get(), wire::kRegistryHandle), String16("test.IRoot"));
    }
  }
  // Bytes that are no frame, right after a reply: the connection is closed, nothing answered.
  int32_t value = -1;
  const std::vector<uint8_t> last = echoFrame(9);
  ASSERT_EQ(::send(client.get(), last.data(), last.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(last.size()));
  ASSERT_EQ(echoed(&value), kOk);
  EXPECT_EQ(value, 9);
  const uint8_t garbage[32] = {0xde, 0xad, 0xbe, 0xef};
  ASSERT_EQ(::send(client.get(), garbage, sizeof(garbage), MSG_NOSIGNAL),
            static_cast<ssize_t>(sizeof(garbage)));
  EXPECT_TRUE(closedByServer(client.get()));
  // Another client is served as before.
  UniqueFd other = connectClient();
  EXPECT_EQ(call(other.get(), wire::kRegistryHandle), kOk);
}

// Handlers that never return (here: until the test opens a gate) hold at most their object's
// share of the workers. Other objects, and the descriptor query of the hanging one, are still
// answered, and a queued request whose client went away is never started.
TEST_F(ServerTest, HangingHandlersHoldOnlyTheirObjectsShareOfWorkers) {
  startServer(std::numeric_limits<size_t>::max(), {.max_workers = 4, .per_key_limit = 2});
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> started{0};
  auto hanging =
      makeServiceObject("test.IHang", {{1, [&](const Parcel&, Parcel* reply) {
                                          started.fetch_add(1);
                                          std::unique_lock lock(mutex);
                                          opened.wait_for(lock, 30s, [&] { return open; });
                                          reply->writeInt32(7);
                                          return kOk;
                                        }}});
  const uint32_t handle = ObjectDirectory::instance().publish(hanging.get()).handle;

  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(connectClient());
    send(waiting.back().get(), handle, 1, "test.IHang");
  }
  const auto deadline = Clock::now() + 10s;
  while (started.load() < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(started.load(), 2);

  UniqueFd other = connectClient();
  EXPECT_EQ(call(other.get(), wire::kRegistryHandle), kOk);
  EXPECT_EQ(descriptorOf(other.get(), handle), String16("test.IHang"));

  const size_t before = server_->connectionCount();
  waiting.back().reset();  // the third, still queued, goes away
  while (server_->connectionCount() == before && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  for (int i = 0; i < 2; ++i) {
    wire::FrameHeader header;
    std::vector<uint8_t> payload;
    ASSERT_EQ(readFrame(waiting[i].get(), Clock::now() + 10s, &header, &payload), kOk);
    EXPECT_EQ(static_cast<status_t>(header.code), kOk);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started.load(), 2) << "a request whose client had gone was started";
}

// More clients calling in a loop than the object has places and workers may wait aside:
// calls go through waiting workers, workers in their places and the loop in turn, and every
// client gets its own answers, in order.
TEST_F(ServerTest, MoreLoopingClientsThanPlacesEachGetTheirOwnAnswers) {
  startServer(std::numeric_limits<size_t>::max(),
              {.max_workers = 2, .per_key_limit = 1, .max_waiting = 2});
  constexpr int kClients = 6;
  constexpr int32_t kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.emplace_back([&, index] {
      UniqueFd client = connectClient();
      for (int32_t round = 0; round < kRounds; ++round) {
        const int32_t sent = index * kRounds + round;
        Parcel data;
        data.writeInterfaceToken(String16("test.IRoot"));
        data.writeInt32(sent);
        const wire::FrameHeader request{.kind = wire::FrameKind::kTransaction,
                                        .target = wire::kRegistryHandle,
                                        .code = kEchoValue};
        wire::FrameHeader reply;
        std::vector<uint8_t> payload;
        if (writeFrame(client.get(), request, data.data(), Clock::now() + 10s) != kOk ||
            readFrame(client.get(), Clock::now() + 10s, &reply, &payload) != kOk) {
          wrong.fetch_add(1);
          return;
        }
        Parcel answer;
        answer.setData(payload);
        if (reply.code != static_cast<uint32_t>(kOk) || answer.readInt32() != sent)
          wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& client : clients)
    client.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ServerTest, StopClosesClientsAndEndsEveryThread) {
  startServer();
  UniqueFd idle = connectClient();
  UniqueFd busy = connectClient();
  ASSERT_EQ(call(busy.get(), wire::kRegistryHandle), kOk);
  EXPECT_TRUE(server_->stop(10s));
  EXPECT_TRUE(closedByServer(idle.get()));
  EXPECT_TRUE(closedByServer(busy.get()));
  EXPECT_EQ(server_->connectionCount(), 0u);
  UniqueFd late;
  EXPECT_NE(connectToEndpoint(endpoint(), &late), kOk);
}

}  // namespace
}  // namespace quenda::test_support
