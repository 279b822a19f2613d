// Descriptors through the transport: both ways between real processes (a pipe through the
// demo's types service and back), frames that carry them wrongly, and a count of this
// process's open descriptors around many calls that carry them, the failing ones included.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "base/wire_format.h"
#include "quenda/serve.h"
#include "quenda/service_manager.h"
#include "runtime/calling/connection.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/frame_descriptors.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/server.h"
#include "runtime/waiting/cpu_allowance.h"
#include "services/types_service.h"
#include "testing/frames/frame_io.h"
#include "testing/process_harness.h"
#include "tests/runtime/descriptor_helpers.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

char passOneByte(int write_end, int read_end) {
  char byte = 0;
  EXPECT_EQ(::write(write_end, "x", 1), 1);
  EXPECT_EQ(::read(read_end, &byte, 1), 1);
  return byte;
}

// The demo as a real process: a pipe's end goes to its types service and comes back.
class DemoDescriptorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketTransport::install();
    ASSERT_TRUE(harness_.registryStarted());
    demo_ = harness_.startDemo({});
    ASSERT_TRUE(demo_.running());
    sp<IServiceManager> registry = serviceManagerFromBinder(connectToObject(
        {harness_.registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
    ASSERT_NE(registry, nullptr);
    types_ = registry->findService(String16("demo.types"));
    ASSERT_NE(types_, nullptr);
  }

  Parcel request() const {
    Parcel data;
    data.writeInterfaceToken(String16(demo::kTypesDescriptor));
    return data;
  }

  ProcessHarness harness_;
  TestProcess demo_;
  sp<IBinder> types_;
};

TEST_F(DemoDescriptorsTest, APipeGoesThroughTheServiceAndBack) {
  const Pipe pipe = makePipe();
  Parcel data = request();
  ASSERT_EQ(data.writeFileDescriptor(pipe.read_end.get()), kOk);
  Parcel reply;
  ASSERT_EQ(types_->sendTransaction(demo::kTypesEchoFd, data, &reply, 0), kOk);
  UniqueFd back;
  ASSERT_EQ(reply.readFileDescriptor(&back), kOk);
  EXPECT_TRUE(closeOnExec(back.get()));
  EXPECT_EQ(passOneByte(pipe.write_end.get(), back.get()), 'x');
}

// The service closes what it was sent: once this process lets go of the pipe's read end too,
// no reader is left, and the write end reports it.
TEST_F(DemoDescriptorsTest, AFileSentOneWayIsClosedByTheService) {
  Pipe pipe = makePipe();
  {
    Parcel data = request();
    ASSERT_EQ(data.writeFileDescriptor(pipe.read_end.get()), kOk);
    Parcel reply;
    ASSERT_EQ(types_->sendTransaction(demo::kTypesCloseFd, data, &reply, 0), kOk);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_TRUE(reply.fileDescriptors().empty());
  }
  pipe.read_end.reset();
  // The service may close its copy just after its answer has gone.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  pollfd write_end{pipe.write_end.get(), POLLOUT, 0};
  while (::poll(&write_end, 1, 0) >= 0 && (write_end.revents & POLLERR) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_NE(write_end.revents & POLLERR, 0);
}

TEST_F(DemoDescriptorsTest, AReplyCarriesADescriptorMadeByTheService) {
  Parcel data = request();
  const uint8_t bytes_in[] = {'h', 'i'};
  data.writeByteArray(bytes_in);
  Parcel reply;
  ASSERT_EQ(types_->sendTransaction(demo::kTypesPipeOf, data, &reply, 0), kOk);
  UniqueFd pipe;
  ASSERT_EQ(reply.readFileDescriptor(&pipe), kOk);
  char bytes[3] = {};
  EXPECT_EQ(::read(pipe.get(), bytes, sizeof(bytes)), 2);
  EXPECT_EQ(std::string(bytes, 2), "hi");
}

// The registry takes at most one descriptor a request (an endpoint's proof), so no client can
// make it hold more: two are a protocol error, and the connection is closed at once.
TEST_F(DemoDescriptorsTest, TheRegistryRefusesMoreThanOneDescriptor) {
  UniqueFd client;
  ASSERT_EQ(connectToEndpoint(harness_.registryPath(), &client), kOk);
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  std::vector<uint8_t> frame;
  ASSERT_EQ(
      wire::encodeFrame({.kind = wire::FrameKind::kTransaction, .code = 2}, data.data(), &frame),
      kOk);
  const Pipe pipe = makePipe();
  ASSERT_GT(sendWithCopies(client.get(), frame, pipe.read_end.get(), 2), 0);
  char byte;
  ASSERT_EQ(waitReadable(client.get(), Clock::now() + 10s), kOk);
  EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0) << "closed without an answer";
}

// The codes of the in-process server below.
constexpr uint32_t kEchoDescriptors = 1;   // replies with the data's descriptors
constexpr uint32_t kRefuse = 2;            // fails with kBadValue
constexpr uint32_t kSlowEcho = 3;          // as kEchoDescriptors, 20 ms later
constexpr uint32_t kShareDescriptors = 4;  // replies with the data, sharing its descriptors
constexpr uint32_t kUnknownHandle = 99;
constexpr char kDescriptor[] = "test.IDescriptors";

// A server in this process, so that /proc/self/fd counts both sides of every call.
class DescriptorServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0);
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint(), Blocking::kYes, &listener), kOk);
    auto echo = [](const Parcel& data, Parcel* reply) {
      reply->writeInt32(static_cast<int32_t>(data.fileDescriptors().size()));
      for (const UniqueFd& descriptor : data.fileDescriptors()) {
        if (const status_t status = reply->writeFileDescriptor(descriptor.get()); status != kOk)
          return status;
      }
      return kOk;
    };
    Server::Options options;
    options.root =
        makeServiceObject(kDescriptor, {{kEchoDescriptors, echo},
                                        {kRefuse, [](const Parcel&, Parcel*) { return kBadValue; }},
                                        {kSlowEcho,
                                         [echo](const Parcel& data, Parcel* reply) {
                                           std::this_thread::sleep_for(20ms);
                                           return echo(data, reply);
                                         }},
                                        {kShareDescriptors, [](const Parcel& data, Parcel* reply) {
                                           reply->setData(data.data());
                                           reply->shareFileDescriptors(data);
                                           return kOk;
                                         }}});
    ASSERT_EQ(Server::start(std::move(listener), std::move(options), &server_), kOk);
    ASSERT_EQ(Connection::open(endpoint(), std::nullopt, &connection_), kOk);
    // Opened now, so that the counts below see only what the calls leave: the server's end of
    // the fixture's connection (accepted by the time a call is answered), and the two kernel
    // files the adaptive rule keeps open once it first looks.
    Parcel reply;
    EXPECT_EQ(call(kRefuse, -1, 0, &reply), kBadValue);
    EXPECT_GT(allowedCpus(), 0);
    static_cast<void>(runnableThreads());
  }

  void TearDown() override {
    connection_ = nullptr;
    if (server_) {
      EXPECT_TRUE(server_->stop(10s));
    }
  }

  std::string endpoint() const { return folder_.file("server"); }

  UniqueFd connectRaw() {
    UniqueFd fd;
    EXPECT_EQ(connectToEndpoint(endpoint(), &fd), kOk);
    return fd;
  }

  // A transaction frame for code on handle, its parcel only the interface token.
  static std::vector<uint8_t> requestFrame(uint32_t code, uint32_t handle = 0) {
    std::vector<uint8_t> frame;
    EXPECT_EQ(
        wire::encodeFrame({.kind = wire::FrameKind::kTransaction, .target = handle, .code = code},
                          request().data(), &frame),
        kOk);
    return frame;
  }

  static Parcel request() {
    Parcel data;
    data.writeInterfaceToken(String16(kDescriptor));
    return data;
  }

  status_t call(uint32_t code, int fd, size_t count, Parcel* reply) {
    Parcel data = request();
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(data.writeFileDescriptor(fd), kOk);
    bool sent = false;
    return connection_->transact(0, code, data, 0, reply, &sent);
  }

  // True once the server closed fd (the client reads end of file).
  static bool closedByServer(int fd) {
    char byte;
    return waitReadable(fd, Clock::now() + 10s) == kOk && ::recv(fd, &byte, 1, 0) == 0;
  }

  // This process's count of open descriptors once it is expected (or after 10 s): the server
  // closes a connection, and a handler of a client that gave up ends, a moment after the
  // client sees it.
  static int settledDescriptorCount(int expected) {
    const auto deadline = Clock::now() + 10s;
    int count = openDescriptorCount();
    while (count != expected && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      count = openDescriptorCount();
    }
    return count;
  }

  TempDirectory folder_;
  sp<Server> server_;
  sp<Connection> connection_;
};

TEST_F(DescriptorServerTest, DescriptorsTravelBothWaysAndAFailureCarriesNone) {
  const Pipe pipe = makePipe();
  Parcel reply;
  ASSERT_EQ(call(kEchoDescriptors, pipe.write_end.get(), 3, &reply), kOk);
  EXPECT_EQ(reply.readInt32(), 3);
  ASSERT_EQ(reply.fileDescriptors().size(), 3u);
  EXPECT_EQ(passOneByte(reply.fileDescriptors()[2].get(), pipe.read_end.get()), 'x');

  EXPECT_EQ(call(kRefuse, pipe.write_end.get(), 2, &reply), kBadValue);
  EXPECT_FALSE(reply.hasFileDescriptors());
  // The connection stayed in step.
  ASSERT_EQ(call(kEchoDescriptors, pipe.write_end.get(), wire::kMaxParcelDescriptors, &reply), kOk);
  EXPECT_EQ(reply.fileDescriptors().size(), wire::kMaxParcelDescriptors);
  // A reply that shares the request's descriptors sends on the ones the server received.
  ASSERT_EQ(call(kShareDescriptors, pipe.write_end.get(), 2, &reply), kOk);
  ASSERT_EQ(reply.fileDescriptors().size(), 2u);
  EXPECT_EQ(passOneByte(reply.fileDescriptors()[1].get(), pipe.read_end.get()), 'x');
}

// Each misuse closes the offender's connection; the descriptors it sent are closed with it.
TEST_F(DescriptorServerTest, DescriptorsSentWronglyCloseTheConnection) {
  struct Case {
    const char* name;
    size_t with_first;  // descriptors sent with the frame's first byte
    size_t with_rest;   // descriptors sent with its eleventh byte, once the server read ten
    bool bad_magic;
    // Sent right after a call was answered, while the worker that answered may still be
    // waiting for the next request itself.
    bool after_a_call;
  };
  const Case cases[] = {
      {"more than a frame may carry", wire::kMaxParcelDescriptors + 1, 0, false, false},
      {"with a later byte of the frame", 0, 1, false, false},
      {"with a header that is not a frame", 2, 0, true, false},
      {"more than a frame may carry, after a call", wire::kMaxParcelDescriptors + 1, 0, false,
       true},
      {"with a later byte of the frame, after a call", 0, 1, false, true},
  };
  const Pipe pipe = makePipe();
  const int open_before = openDescriptorCount();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    UniqueFd client = connectRaw();
    std::vector<uint8_t> frame = requestFrame(kEchoDescriptors);
    if (test.after_a_call) {
      ASSERT_GT(sendWithCopies(client.get(), frame, pipe.read_end.get(), 1), 0);
      wire::FrameHeader header;
      std::vector<uint8_t> payload;
      std::vector<UniqueFd> descriptors;
      ASSERT_EQ(readFrame(client.get(), Clock::now() + 10s, &header, &payload, &descriptors), kOk);
      ASSERT_EQ(descriptors.size(), 1u);
    }
    if (test.bad_magic)
      frame[0] ^= 0xFF;
    const std::span<const uint8_t> bytes(frame);
    if (test.with_rest == 0) {
      ASSERT_GT(sendWithCopies(client.get(), bytes, pipe.read_end.get(), test.with_first), 0);
    } else {
      ASSERT_GT(sendWithCopies(client.get(), bytes.first(10), pipe.read_end.get(), 0), 0);
      ASSERT_TRUE(peerReadEverything(client.get()));
      ASSERT_GT(sendWithCopies(client.get(), bytes.subspan(10), pipe.read_end.get(), 1), 0);
    }
    EXPECT_TRUE(closedByServer(client.get()));
  }
  EXPECT_EQ(settledDescriptorCount(open_before), open_before);
}

// Many calls with descriptors, among them every way a call can end badly: a refusal, an
// unknown handle, a reply dropped unread, a client that gave up waiting, a client that died
// before its reply, and frames that break the protocol. Not one descriptor stays open.
TEST_F(DescriptorServerTest, NoDescriptorLeaksOverManyCalls) {
  constexpr int kCalls = 10'000;
  const Pipe pipe = makePipe();
  const int fd = pipe.read_end.get();
  const int open_before = openDescriptorCount();
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    Parcel reply;
    switch (i % 50) {
      case 0: {  // a frame that breaks the protocol
        UniqueFd client = connectRaw();
        const std::vector<uint8_t> frame = requestFrame(kEchoDescriptors);
        if (i % 100 == 0) {
          ASSERT_GT(sendWithCopies(client.get(), frame, fd, wire::kMaxParcelDescriptors + 1), 0);
        } else {
          ASSERT_GT(sendWithCopies(client.get(), std::span(frame).first(10), fd, 0), 0);
          ASSERT_TRUE(peerReadEverything(client.get()));
          ASSERT_GT(sendWithCopies(client.get(), std::span(frame).subspan(10), fd, 1), 0);
        }
        break;
      }
      case 1: {  // a client that dies before its reply
        UniqueFd client = connectRaw();
        ASSERT_GT(sendWithCopies(client.get(), requestFrame(kEchoDescriptors), fd, 2), 0);
        break;
      }
      case 2:                 // an unknown handle
        if (i % 1000 == 2) {  // a client that gives up waiting (rarer: each holds a worker)
          UniqueFd client = connectRaw();
          ASSERT_GT(sendWithCopies(client.get(), requestFrame(kSlowEcho), fd, 3), 0);
          wire::FrameHeader header;
          std::vector<uint8_t> payload;
          std::vector<UniqueFd> descriptors;
          EXPECT_EQ(readFrame(client.get(), Clock::now() + 1ms, &header, &payload, &descriptors),
                    kTimedOut);
        } else {
          UniqueFd client = connectRaw();
          ASSERT_GT(
              sendWithCopies(client.get(), requestFrame(kEchoDescriptors, kUnknownHandle), fd, 2),
              0);
          wire::FrameHeader header;
          std::vector<uint8_t> payload;
          std::vector<UniqueFd> descriptors;
          ASSERT_EQ(readFrame(client.get(), Clock::now() + 10s, &header, &payload, &descriptors),
                    kOk);
          EXPECT_EQ(static_cast<status_t>(header.code), kNameNotFound);
          EXPECT_TRUE(descriptors.empty());
        }
        break;
      case 3:
        EXPECT_EQ(call(kRefuse, fd, 2, &reply), kBadValue);
        break;
      default:  // answered (duplicates, or the very descriptors sent), and dropped unread
        ASSERT_EQ(call(i % 2 == 0 ? kEchoDescriptors : kShareDescriptors, fd, 1 + i % 3, &reply),
                  kOk);
        answered += reply.fileDescriptors().size() == static_cast<size_t>(1 + i % 3) ? 1 : 0;
        break;
    }
  }
  EXPECT_EQ(answered, kCalls - 4 * kCalls / 50);
  EXPECT_EQ(settledDescriptorCount(open_before), open_before);
}

}  // namespace
}  // namespace quenda::test_support
