// Faults of service processes, each with real processes: a service killed before, inside and
// after the header of its reply; a service stopped and continued; a service at its descriptor
// limit; more hanging calls than workers; a thousand clients at once. In each, every request
// gets its own correct reply or a clear failure, nothing is answered twice, no name is left
// behind for a dead process, and the process is healthy afterwards.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/descriptor_limit.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/server.h"
#include "runtime/serving/transaction_step.h"
#include "services/broken_services.h"
#include "services/counter_service.h"
#include "testing/frames/frame_io.h"
#include "tests/runtime/runtime_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends kEcho with value on a raw connection to address.
void sendEcho(int fd, const ObjectAddress& address, int32_t value) {
  Parcel data;
  data.writeInterfaceToken(String16(kEchoDescriptor));
  data.writeInt32(value);
  const wire::FrameHeader header{
      .kind = wire::FrameKind::kTransaction, .target = address.handle, .code = kEcho};
  ASSERT_EQ(writeFrame(fd, header, data.data(), Clock::now() + 30s), kOk);
}

// The value the echo reply on fd carries, or the failure.
status_t readEcho(int fd, int32_t* value) {
  wire::FrameHeader header;
  std::vector<uint8_t> payload;
  if (const status_t status = readFrame(fd, Clock::now() + 30s, &header, &payload); status != kOk)
    return status;
  if (static_cast<status_t>(header.code) != kOk)
    return static_cast<status_t>(header.code);
  Parcel reply;
  reply.setData(payload);
  *value = reply.readInt32();
  return reply.readPosition() == reply.dataSize() ? kOk : kBadParcel;
}

size_t threadsOf(pid_t pid) {
  size_t count = 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(tasks))
      count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
  }
  return count;
}

void limitDescriptors(pid_t pid, rlim_t count) {
  const rlimit limit{count, count};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
}

class FaultMatrixTest : public RuntimeProcessesTest {
 protected:
  void SetUp() override {
    RuntimeProcessesTest::SetUp();
    raiseDescriptorLimit();  // this process holds a thousand clients below
  }

  UniqueFd connectTo(const ObjectAddress& address) {
    UniqueFd fd;
    EXPECT_EQ(connectToEndpoint(address.endpoint, &fd), kOk);
    return fd;
  }

  bool echoes(const sp<IBinder>& object, int32_t value) {
    Parcel data = request();
    data.writeInt32(value);
    Parcel reply;
    return object->sendTransaction(kEcho, data, &reply, 0) == kOk && reply.readInt32() == value;
  }
};

// A stand-in service that reads one request, sends the first `cut` bytes of a well-formed
// reply and is killed; the caller sees a dead object each time, never a reply.
TEST_F(FaultMatrixTest, ServiceKilledBeforeInsideOrAfterTheReplyHeaderFailsTheCall) {
  Parcel answer;
  answer.writeInt32(42);
  std::vector<uint8_t> full;
  encodeReplyFrame(kOk, answer.data(), &full);
  int round = 0;
  for (size_t cut : {size_t{0}, size_t{10}, wire::kFrameHeaderSize, full.size() - 1}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const std::string endpoint =
        "@quenda.test.dying." + std::to_string(::getpid()) + "." + std::to_string(round++);
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kYes, &listener), kOk);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int client = ::accept(listener.get(), nullptr, nullptr);
      std::array<uint8_t, 4096> request_bytes;
      (void)!::recv(client, request_bytes.data(), request_bytes.size(), 0);
      (void)!::send(client, full.data(), cut, MSG_NOSIGNAL);
      ::raise(SIGKILL);
      ::_exit(1);
    }
    listener.reset();  // only the child may accept

    ConnectionPool pool;
    sp<IBinder> object = connectToObject({endpoint, 1}, pool);
    ASSERT_NE(object, nullptr);
    Parcel reply;
    EXPECT_EQ(object->sendTransaction(kEcho, request(), &reply, 0), kDeadObject);
    EXPECT_EQ(reply.failure(), kDeadObject);
    EXPECT_EQ(object->sendTransaction(kEcho, request(), &reply, 0), kDeadObject)
        << "nobody is left to answer";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  // The stand-in's whole reply is a reply: the test above cut real answers.
  EXPECT_EQ(full.size(), wire::kFrameHeaderSize + answer.dataSize());
}

// A stand-in service that answers its first request twice in one write: the call fails
// rather than leave the second answer for the next call, which goes over a new connection
// and gets its own.
TEST_F(FaultMatrixTest, AnswerFollowedByMoreInputFailsAndTheNextCallGetsItsOwnReply) {
  auto replyWith = [](int32_t value) {
    Parcel answer;
    answer.writeInt32(value);
    std::vector<uint8_t> frame;
    encodeReplyFrame(kOk, answer.data(), &frame);
    return frame;
  };
  std::vector<uint8_t> twice = replyWith(42);
  const std::vector<uint8_t> extra = replyWith(43);
  twice.insert(twice.end(), extra.begin(), extra.end());
  const std::vector<uint8_t> own = replyWith(44);
  const std::string endpoint = "@quenda.test.twice." + std::to_string(::getpid());
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kYes, &listener), kOk);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // never outlives a failed test
    std::array<uint8_t, 4096> request_bytes;
    const int first = ::accept(listener.get(), nullptr, nullptr);
    (void)!::recv(first, request_bytes.data(), request_bytes.size(), 0);
    (void)!::send(first, twice.data(), twice.size(), MSG_NOSIGNAL);
    const int second = ::accept(listener.get(), nullptr, nullptr);
    (void)!::recv(second, request_bytes.data(), request_bytes.size(), 0);
    (void)!::send(second, own.data(), own.size(), MSG_NOSIGNAL);
    while (::recv(second, request_bytes.data(), request_bytes.size(), 0) > 0) {
    }
    ::_exit(0);
  }
  listener.reset();

  {
    ConnectionPool pool;
    sp<IBinder> object = connectToObject({endpoint, 1}, pool);
    ASSERT_NE(object, nullptr);
    Parcel reply;
    EXPECT_EQ(object->sendTransaction(kEcho, request(), &reply, 0), kBadParcel);
    ASSERT_EQ(object->sendTransaction(kEcho, request(), &reply, 0), kOk);
    EXPECT_EQ(reply.readInt32(), 44);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A stopped service makes its caller time out; once continued, it answers the next call with
// that call's own reply, never the late one. (No quarantine here: it would fail the next calls
// at once, which the pool's own tests cover.)
TEST_F(FaultMatrixTest, StoppedServiceTimesOutThenAnswersTheNextCallWithItsOwnReply) {
  ASSERT_EQ(::setenv("QUENDA_TRANSACTION_TIMEOUT_MS", "300", 1), 0);
  ConnectionPool pool({.max_idle_per_endpoint = 4, .quarantine = 0ms});
  sp<IBinder> echo = connectToObject(echo_->address(), pool);
  ::unsetenv("QUENDA_TRANSACTION_TIMEOUT_MS");
  ASSERT_NE(echo, nullptr);
  ASSERT_TRUE(echoes(echo, 1));

  ASSERT_TRUE(service_.suspend());
  Parcel data = request();
  data.writeInt32(2);
  Parcel reply;
  EXPECT_EQ(echo->sendTransaction(kEcho, data, &reply, 0), kTimedOut);
  ASSERT_TRUE(service_.resume());
  EXPECT_TRUE(echoes(echo, 3));
  EXPECT_TRUE(echoes(echo, 4));
  EXPECT_NE(registry_->findService(String16("echo")), nullptr);
}

// At its descriptor limit a service accepts no more, but the clients past it wait in the
// listener's queue and are answered once descriptors are free again; nobody is turned away.
TEST_F(FaultMatrixTest, ServiceAtItsDescriptorLimitQueuesClientsInsteadOfClosingThem) {
  ASSERT_TRUE(echoes(echo_, 1));
  limitDescriptors(service_.pid(), 64);
  const ObjectAddress address = echo_->address();
  std::vector<UniqueFd> idle;
  // More than a service could once hold at all, and far more than its descriptors.
  for (int i = 0; i < 300; ++i)
    idle.push_back(connectTo(address));
  UniqueFd late = connectTo(address);
  sendEcho(late.get(), address, 77);
  std::this_thread::sleep_for(200ms);
  idle.resize(20);  // frees 280 descriptors in the service
  int32_t value = 0;
  EXPECT_EQ(readEcho(late.get(), &value), kOk);
  EXPECT_EQ(value, 77);
  for (const UniqueFd& fd : idle) {
    sendEcho(fd.get(), address, 5);
    EXPECT_EQ(readEcho(fd.get(), &value), kOk);
  }
  EXPECT_TRUE(echoes(echo_, 2));
}

// quenda-demo's hanging service takes calls until its share of the workers is gone; the
// process's other services, and the hanging one's descriptor, still answer; the calls that
// found no worker are dropped when their clients go.
TEST_F(FaultMatrixTest, MoreHangingCallsThanWorkersLeaveTheOtherServicesCallable) {
  TestProcess demo =
      TestProcess::start({demoPath(), "--broken"}, {"QUENDA_REGISTRY=" + registryPath()});
  ASSERT_TRUE(demo.waitForLine("ready"));
  sp<IBinder> hang = registry_->findService(String16("demo.broken.hang"));
  sp<IBinder> counter = registry_->findService(String16("demo.counter"));
  ASSERT_NE(hang, nullptr);
  ASSERT_NE(counter, nullptr);

  const ObjectAddress address = hang->address();
  std::vector<UniqueFd> hanging;
  for (size_t i = 0; i < 2 * defaults::kServingWorkers; ++i) {
    hanging.push_back(connectTo(address));
    Parcel data;
    data.writeInterfaceToken(String16(demo::kHangDescriptor));
    ASSERT_EQ(
        writeFrame(hanging.back().get(),
                   {.kind = wire::FrameKind::kTransaction, .target = address.handle, .code = 1},
                   data.data(), Clock::now() + 10s),
        kOk);
  }
  for (int round = 0; round < 3; ++round) {
    Parcel data;
    data.writeInterfaceToken(String16(demo::kCounterDescriptor));
    Parcel reply;
    EXPECT_EQ(counter->sendTransaction(demo::kCounterIncrement, data, &reply, 0), kOk);
    Parcel query;
    Parcel descriptor;
    EXPECT_EQ(hang->sendTransaction(kInterfaceQueryTransaction, query, &descriptor, 0), kOk);
    EXPECT_EQ(descriptor.readString16(), String16(demo::kHangDescriptor));
  }
  // The loop, the main thread, the registration keeper's watcher, at most every worker, and
  // one worker waiting aside for the next call on this test's own connection (which calls
  // the counter): never a thread per call.
  EXPECT_LE(threadsOf(demo.pid()), defaults::kServingWorkers + 1 + 3);
  hanging.clear();
  Parcel data;
  data.writeInterfaceToken(String16(demo::kCounterDescriptor));
  Parcel reply;
  EXPECT_EQ(counter->sendTransaction(demo::kCounterIncrement, data, &reply, 0), kOk);
  EXPECT_EQ(demo.stop(SIGKILL), 128 + SIGKILL);
}

// A thousand clients at once, each on its own connection: every one gets its own answer,
// exactly once.
TEST_F(FaultMatrixTest, AThousandConcurrentClientsAreAllAnswered) {
  constexpr int kClients = 1000;
  const ObjectAddress address = echo_->address();
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(connectTo(address));
    ASSERT_TRUE(clients.back().valid());
    sendEcho(clients.back().get(), address, i);
  }
  for (int i = 0; i < kClients; ++i) {
    int32_t value = -1;
    ASSERT_EQ(readEcho(clients[i].get(), &value), kOk) << i;
    EXPECT_EQ(value, i);
    // Nothing more arrives: each request is answered once.
    char extra;
    EXPECT_EQ(::recv(clients[i].get(), &extra, 1, MSG_DONTWAIT), -1);
  }
  EXPECT_TRUE(echoes(echo_, 9));
}

}  // namespace
}  // namespace quenda::test_support
