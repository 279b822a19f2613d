// The server in this process, driven by raw client sockets: what a misbehaving client can
// and cannot do to it, the connection limit, and stopping.
#include "runtime/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "quenda/calling_identity.h"
#include "quenda/local_object.h"
#include "quenda/serve.h"
#include "runtime/frame_io.h"
#include "runtime/unix_socket.h"

namespace quenda::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kIdentity = 1;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0); }

  void startServer(size_t max_connections = kMaxClientConnections,
                   std::chrono::milliseconds idle_linger = 10s) {
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint(), Blocking::kYes, &listener), kOk);
    Server::Options options;
    // The root answers with the connection id the server gave the caller.
    options.root = makeServiceObject(
        "test.IRoot", {{kIdentity, [](const Parcel&, Parcel* reply) {
                          reply->writeInt32(static_cast<int32_t>(callingIdentity().connection));
                          return kOk;
                        }}});
    options.on_disconnect = [this](uint64_t connection) {
      disconnected_.store(static_cast<int64_t>(connection));
    };
    options.max_connections = max_connections;
    options.idle_thread_linger = idle_linger;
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

// Threads whose clients have gone wait for the next ones: clients that come and go, alone or
// several at once, are each served on their own connection, and stop() ends the waiting
// threads too. The idle threads would wait longer than a call's limit, so a client handed to
// one that is never woken fails the test.
TEST_F(ServerTest, ThreadsLeftIdleServeLaterClientsAndStop) {
  startServer(kMaxClientConnections, 1h);
  std::vector<int32_t> seen;
  for (int round = 0; round < 3; ++round) {
    std::vector<UniqueFd> clients;
    for (size_t i = 0; i < kMaxIdleThreads + 2; ++i)
      clients.push_back(connectClient());
    for (const UniqueFd& client : clients) {
      int32_t connection = 0;
      ASSERT_EQ(call(client.get(), wire::kRegistryHandle, &connection), kOk);
      seen.push_back(connection);
    }
    clients.clear();
    const auto deadline = Clock::now() + 10s;
    while (server_->connectionCount() > 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_->connectionCount(), 0u);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a connection id twice";
  EXPECT_TRUE(server_->stop(10s));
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
}  // namespace quenda::testing
