// The serving stack on an event loop of this test's own: what becomes of a client that sent its
// request and hung up while it waited in the listener's queue, with and without dropping
// hung-up clients (the root object answered on the loop); and a frame left incomplete right
// after a worker's reply, which the worker may have begun reading before it handed the
// connection back; and a large reply under the send buffer asked for and its charge.
#include "runtime/serving/serving_core.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "quenda/serve.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/worker_pool.h"
#include "testing/frames/frame_io.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCount = 1;

void sendRequest(int fd) {
  Parcel data;
  data.writeInterfaceToken(String16("test.ICounted"));
  const wire::FrameHeader header{
      .kind = wire::FrameKind::kTransaction, .target = wire::kRegistryHandle, .code = kCount};
  ASSERT_EQ(writeFrame(fd, header, data.data(), std::chrono::steady_clock::now() + 10s), kOk);
}

// A core serving at an endpoint of a temporary folder, from a loop on a thread of its own
// until stop(). start() asserts; call it under ASSERT_NO_FATAL_FAILURE.
class CoreOnItsThread {
 public:
  ~CoreOnItsThread() { stop(); }

  void start(ServingCore::Options options) {
    ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0);
    endpoint_ = folder_.file("core");
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint_, Blocking::kNo, &listener), kOk);
    ASSERT_EQ(loop_.init(), kOk);
    core_ = std::make_unique<ServingCore>(loop_, std::move(options));
    ASSERT_EQ(core_->start(std::move(listener)), kOk);
    stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(stop_.valid());
    ASSERT_EQ(loop_.add(stop_.get(), EPOLLIN, [this](uint32_t) { loop_.stop(); }), kOk);
    serving_ = std::thread([this] { EXPECT_EQ(loop_.run(), kOk); });
  }

  void stop() {
    if (!serving_.joinable())
      return;
    const uint64_t one = 1;
    EXPECT_EQ(::write(stop_.get(), &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
    serving_.join();
    loop_.remove(stop_.get());
  }

  const std::string& endpoint() const { return endpoint_; }
  ServingCore& core() { return *core_; }

 private:
  TempDirectory folder_;
  std::string endpoint_;
  EventLoop loop_;
  std::unique_ptr<ServingCore> core_;  // goes before the loop it is on
  UniqueFd stop_;
  std::thread serving_;
};

// Rules as a registry's: output charged to users (connections are not limited), and a send
// buffer asked for each connection.
class CountingRules : public ClientRules {
 public:
  explicit CountingRules(Fixed fixed, int send_buffer_bytes = 0)
      : fixed_(fixed), send_buffer_bytes_(send_buffer_bytes) {}
  Fixed fixed() const override { return fixed_; }
  bool admit(int socket, const CallerIdentity&) override {
    return send_buffer_bytes_ == 0 ||
           ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes_,
                        sizeof(send_buffer_bytes_)) == 0;
  }
  void release(const CallerIdentity&) override {}
  bool chargeOutput(uid_t, size_t bytes) override {
    charged_ += bytes;
    return true;
  }
  void releaseOutput(uid_t, size_t bytes) override { charged_ -= bytes; }
  size_t charged() const { return charged_.load(); }

 private:
  const Fixed fixed_;
  const int send_buffer_bytes_;
  std::atomic<size_t> charged_{0};
};

TEST(ServingCoreTest, ARequestWhoseClientHungUpInTheQueueIsAnsweredOnlyWhereWanted) {
  struct Case {
    bool drop_hung_up_clients;
    int handled;  // requests the root object ran: the hung-up client's and the live one's
  };
  for (const Case test : {Case{true, 1}, Case{false, 2}}) {
    SCOPED_TRACE(test.drop_hung_up_clients ? "dropping hung-up clients" : "answering them");
    TempDirectory folder;
    ASSERT_EQ(TempDirectory::create("quenda-test", &folder), 0);
    const std::string endpoint = folder.file("core");
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kNo, &listener), kOk);
    std::atomic<int> handled{0};
    EventLoop loop;
    ASSERT_EQ(loop.init(), kOk);
    ServingCore::Options options;
    options.root = makeServiceObject("test.ICounted", {{kCount, [&](const Parcel&, Parcel*) {
                                                          ++handled;
                                                          return kOk;
                                                        }}});
    CountingRules rules({.root_on_loop = true, .drop_hung_up_clients = test.drop_hung_up_clients});
    options.rules = &rules;
    ServingCore core(loop, options);
    ASSERT_EQ(core.start(std::move(listener)), kOk);

    // Both wait in the listener's queue until the loop runs: the first has already gone.
    {
      UniqueFd gone;
      ASSERT_EQ(connectToEndpoint(endpoint, &gone), kOk);
      sendRequest(gone.get());
    }
    UniqueFd live;
    ASSERT_EQ(connectToEndpoint(endpoint, &live), kOk);
    sendRequest(live.get());

    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(stop.valid());
    ASSERT_EQ(loop.add(stop.get(), EPOLLIN, [&](uint32_t) { loop.stop(); }), kOk);
    std::thread serving([&] { EXPECT_EQ(loop.run(), kOk); });
    wire::FrameHeader header{};
    std::vector<uint8_t> payload;
    EXPECT_EQ(readFrame(live.get(), std::chrono::steady_clock::now() + 10s, &header, &payload),
              kOk);
    const uint64_t one = 1;
    EXPECT_EQ(::write(stop.get(), &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
    serving.join();
    loop.remove(stop.get());
    // The live client's answer came after the hung-up client's request, taken in order.
    EXPECT_EQ(handled.load(), test.handled);
  }
}

// A reply larger than the kernel's default send buffer goes out whole, without waiting for its
// reader, once the core asks for a buffer that holds it; and it stays charged to its user
// until the client has read it, not only until it has left the process.
TEST(ServingCoreTest, ALargeReplyGoesOutInOneWriteAndStaysChargedUntilRead) {
  constexpr size_t kReplyBytes = 300'000;
  CountingRules accounts({.root_on_loop = true}, 256 * 1024);
  ServingCore::Options options;
  options.root = makeServiceObject("test.ICounted",
                                   {{kCount, [](const Parcel&, Parcel* reply) {
                                       reply->writeByteArray(std::vector<uint8_t>(kReplyBytes, 7));
                                       return kOk;
                                     }}});
  options.rules = &accounts;
  CoreOnItsThread running;
  ASSERT_NO_FATAL_FAILURE(running.start(std::move(options)));

  UniqueFd client;
  ASSERT_EQ(connectToEndpoint(running.endpoint(), &client), kOk);
  sendRequest(client.get());
  // The frame: its header, the byte array's tag and count, the bytes.
  const size_t whole = wire::kFrameHeaderSize + 8 + kReplyBytes;
  int queued = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (static_cast<size_t>(queued) < whole && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::ioctl(client.get(), FIONREAD, &queued), 0);
  }
  EXPECT_EQ(static_cast<size_t>(queued), whole) << "nothing was read, yet the reply is all out";
  EXPECT_EQ(accounts.charged(), whole) << "out of the process, but not read";

  // Read, and asked again: the first reply is released, the second charged in its place.
  wire::FrameHeader header{};
  std::vector<uint8_t> payload;
  ASSERT_EQ(readFrame(client.get(), std::chrono::steady_clock::now() + 10s, &header, &payload),
            kOk);
  sendRequest(client.get());
  ASSERT_EQ(readFrame(client.get(), std::chrono::steady_clock::now() + 10s, &header, &payload),
            kOk);
  EXPECT_EQ(accounts.charged(), whole);
  client.reset();
  for (auto until = std::chrono::steady_clock::now() + 10s;
       accounts.charged() != 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(accounts.charged(), 0u) << "released when the connection closed";
}

TEST(ServingCoreTest, AFrameLeftIncompleteAfterAWorkersReplyClosesTheConnectionInTime) {
  WorkerPool pool({});
  ServingCore::Options options;
  options.root =
      makeServiceObject("test.ICounted", {{kCount, [](const Parcel&, Parcel*) { return kOk; }}});
  options.pool = &pool;
  options.partial_frame_limit = 200ms;
  CoreOnItsThread running;
  ASSERT_NO_FATAL_FAILURE(running.start(std::move(options)));

  UniqueFd client;
  ASSERT_EQ(connectToEndpoint(running.endpoint(), &client), kOk);
  sendRequest(client.get());
  wire::FrameHeader header{};
  std::vector<uint8_t> payload;
  EXPECT_EQ(readFrame(client.get(), std::chrono::steady_clock::now() + 10s, &header, &payload),
            kOk);
  // Half a header at once, while the worker that answered may still wait for more.
  const uint8_t half[wire::kFrameHeaderSize / 2] = {};
  ASSERT_EQ(::send(client.get(), half, sizeof(half), MSG_NOSIGNAL),
            static_cast<ssize_t>(sizeof(half)));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(waitReadable(client.get(), sent + 10s), kOk);
  const auto closed = std::chrono::steady_clock::now();
  uint8_t byte;
  EXPECT_EQ(::recv(client.get(), &byte, 1, MSG_DONTWAIT), 0) << "closed, not answered";
  EXPECT_GE(closed - sent, 150ms) << "not before the limit";

  running.stop();
  running.core().shutdown();
  EXPECT_TRUE(pool.stop(10s));
}

}  // namespace
}  // namespace quenda::test_support
