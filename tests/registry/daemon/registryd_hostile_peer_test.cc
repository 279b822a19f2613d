// Peers that break the protocol or stop cooperating. Each may lose its own connection; the
// daemon and every other client must go on, and the daemon's memory must stay bounded.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "quenda/service_manager.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::test_support {
namespace {

using Clock = std::chrono::steady_clock;

class HostilePeerTest : public RegistryDaemonTest {
 protected:
  // Each test starts with a running daemon of its own.
  void SetUp() override {
    RegistryDaemonTest::SetUp();
    startDaemon();
  }

  // Encodes the header into exactly kFrameHeaderSize bytes. A test can then overwrite single bytes
  // or send the header without any payload.
  std::vector<uint8_t> encodedHeader(const wire::FrameHeader& header) {
    std::vector<uint8_t> bytes(wire::kFrameHeaderSize);
    wire::encodeFrameHeader(header,
                            std::span<uint8_t, wire::kFrameHeaderSize>(bytes.data(), bytes.size()));
    return bytes;
  }

  // Sends bytes on a fresh connection; true when the daemon then closes it.
  bool closesAfter(std::span<const uint8_t> bytes) {
    RawClient client = connect();
    return client.sendBytes(bytes) == kOk && client.closedByPeer();
  }
};

TEST_F(HostilePeerTest, ExactlyTheLargestPayloadPassesTheFraming) {
  RawClient client = connect();
  // The payload is exactly kMaxParcelBytes of zeros. The framing accepts it, and the parcel check
  // rejects it, because zeros are no interface token.
  const std::vector<uint8_t> payload(wire::kMaxParcelBytes, 0);
  ASSERT_EQ(client.sendFrame(transactionHeader(kListServiceNamesTransaction,
                                               static_cast<uint32_t>(payload.size())),
                             payload),
            kOk);
  status_t status = kOk;
  Parcel reply;
  ASSERT_EQ(client.readReply(&status, &reply), kOk) << "answered, not closed";
  EXPECT_EQ(status, kBadParcel) << "zero bytes are no interface token";
  // Starts as kNoMemory, so a listNames that never sets the status fails the check.
  status_t list_status = kNoMemory;
  listNames(client, &list_status);
  EXPECT_EQ(list_status, kOk);
}

TEST_F(HostilePeerTest, OneByteOverTheLargestPayloadClosesTheConnection) {
  RawClient bystander = connect();
  ASSERT_EQ(addName(bystander, "bystander"), kOk);

  wire::FrameHeader header = transactionHeader(kListServiceNamesTransaction, 0);
  // Only the header is sent. The daemon must close the connection on the announced length alone,
  // without waiting for a payload.
  header.length = static_cast<uint32_t>(wire::kMaxParcelBytes + 1);
  EXPECT_TRUE(closesAfter(encodedHeader(header)));
  EXPECT_EQ(findName(bystander, "bystander"), ownAddress(1));
}

TEST_F(HostilePeerTest, MalformedHeadersCloseOnlyTheirConnection) {
  RawClient bystander = connect();
  ASSERT_EQ(addName(bystander, "bystander"), kOk);

  std::vector<uint8_t> wrong_version = encodedHeader(transactionHeader(1, 0));
  // Overwrites header byte 4, the byte the test treats as the version; byte 6 below plays the same
  // role for the kind.
  wrong_version[4] = 2;
  std::vector<uint8_t> wrong_kind = encodedHeader(transactionHeader(1, 0));
  wrong_kind[6] = 9;
  wire::FrameHeader reply_header = transactionHeader(1, 0);
  reply_header.kind = wire::FrameKind::kReply;
  std::vector<uint8_t> garbage(100);
  // A fixed byte pattern, i*37+11 truncated to 8 bits, so every run sends the same bytes.
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<uint8_t>(i * 37 + 11);

  EXPECT_TRUE(closesAfter(wrong_version)) << "wrong version";
  EXPECT_TRUE(closesAfter(wrong_kind)) << "unknown kind";
  EXPECT_TRUE(closesAfter(encodedHeader(reply_header))) << "a reply from a client";
  EXPECT_TRUE(closesAfter(garbage)) << "garbage";
  EXPECT_EQ(findName(bystander, "bystander"), ownAddress(1));
  EXPECT_TRUE(serving());
}

TEST_F(HostilePeerTest, ALengthShorterThanThePayloadClosesOnTheLeftover) {
  const Parcel data = listRequest();
  std::vector<uint8_t> frame = transactionFrame(kListServiceNamesTransaction, data.data());
  frame[8] = 4;  // claims 4 payload bytes; the rest is read as the next header
  // Appends a full header's worth of 0xEE, so the daemon has enough bytes to read that header. It
  // then finds the header malformed.
  frame.resize(frame.size() + wire::kFrameHeaderSize, 0xEE);
  RawClient client = connect();
  ASSERT_EQ(client.sendBytes(frame), kOk);
  status_t status = kOk;
  Parcel reply;
  EXPECT_EQ(client.readReply(&status, &reply), kOk) << "the short frame is still answered";
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_TRUE(serving());
}

TEST_F(HostilePeerTest, ALongerLengthThanSentStallsOnlyItsOwnConnection) {
  RawClient liar = connect();
  const Parcel data = listRequest();
  // The header announces 1000 payload bytes, but fewer follow, so the daemon keeps waiting for the
  // rest.
  ASSERT_EQ(liar.sendFrame(transactionHeader(kListServiceNamesTransaction, 1000), data.data()),
            kOk);
  EXPECT_TRUE(serving());
  status_t status = kOk;
  Parcel reply;
  // 50 ms is enough to show that no reply comes; other clients are still served meanwhile.
  EXPECT_EQ(liar.readReply(&status, &reply, std::chrono::milliseconds(50)), kTimedOut)
      << "the daemon waits for the rest of the frame";
}

TEST_F(HostilePeerTest, AHalfFrameStallsNobody) {
  RawClient staller = connect();
  const std::vector<uint8_t> header = encodedHeader(transactionHeader(1, 0));
  // Only 10 of the header's bytes are sent.
  ASSERT_EQ(staller.sendBytes(std::span(header).first(10)), kOk);
  RawClient announcer = connect();
  // Announces a maximum-size payload but sends none of it.
  ASSERT_EQ(announcer.sendBytes(encodedHeader(transactionHeader(
                kListServiceNamesTransaction, static_cast<uint32_t>(wire::kMaxParcelBytes)))),
            kOk);
  EXPECT_TRUE(serving());
  EXPECT_TRUE(serving());
}

TEST_F(HostilePeerTest, ManyHalfFramesAnnouncingTheMaximumCostOnlyWhatArrived) {
  const size_t before_kib = residentKiB(daemonPid());
  // The clients are default-constructed and then connected through socketPath(). Each one
  // announces kMaxParcelBytes but sends only 16 bytes.
  std::vector<RawClient> announcers(200);
  for (RawClient& client : announcers) {
    ASSERT_EQ(RawClient::connect(socketPath(), &client), kOk);
    ASSERT_EQ(client.sendFrame(transactionHeader(kListServiceNamesTransaction,
                                                 static_cast<uint32_t>(wire::kMaxParcelBytes)),
                               std::vector<uint8_t>(16, 0)),
              kOk);
  }
  ASSERT_TRUE(serving());
  // Reserving each announced megabyte up front would cost 200 MiB here.
  EXPECT_LT(residentKiB(daemonPid()) - before_kib, 32u * 1024);
}

// Frames alternate: a client that keeps asking without ever reading makes the daemon hold one
// reply for it, no more; its further requests wait in its own socket until the kernel's
// buffers are full, and everyone else is served meanwhile.
TEST_F(HostilePeerTest, AClientThatNeverReadsMakesTheDaemonHoldOneReply) {
  RawClient filler = connect();
  // 200 names of about 203 characters each. At two bytes per 16-bit unit, one full list comes to
  // roughly 81 KB.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(addName(filler, std::string(200, 'x') + std::to_string(i)), kOk);
  const size_t before_kib = residentKiB(daemonPid());

  // Every list reply is about 80 KB; the flooder asks without ever reading the answers.
  RawClient flooder = connect();
  const std::vector<uint8_t> request =
      transactionFrame(kListServiceNamesTransaction, listRequest().data());
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  size_t sent_requests = 0;
  int refusals = 0;
  while (refusals < 20 && Clock::now() < deadline) {
    // MSG_DONTWAIT turns a full socket buffer into EAGAIN instead of a blocked send. MSG_NOSIGNAL
    // keeps a closed connection from raising SIGPIPE in the test.
    const ssize_t sent =
        ::send(flooder.fd(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Any error other than EAGAIN means the daemon dropped the flooder.
    ASSERT_FALSE(sent < 0 && errno != EAGAIN) << "the flooder is not dropped, only made to wait";
    if (sent < 0) {
      ++refusals;
      ASSERT_TRUE(serving()) << "another client is served meanwhile";
    } else {
      ++sent_requests;
    }
  }
  EXPECT_EQ(refusals, 20) << "the kernel's buffers fill up once the daemon stops reading";
  EXPECT_GT(sent_requests, 1u);
  // std::min keeps the unsigned subtraction from wrapping if the resident size has fallen below
  // the earlier reading.
  EXPECT_LT(residentKiB(daemonPid()) - std::min(residentKiB(daemonPid()), before_kib), 16u * 1024);
  EXPECT_TRUE(serving());
  // The filler's 200 registrations are all still listed.
  EXPECT_EQ(listNames(filler).size(), 200u);
}

TEST_F(HostilePeerTest, AClientVanishingWithRepliesPendingCostsNoSignal) {
  for (int round = 0; round < 20; ++round) {
    RawClient client = connect();
    std::vector<uint8_t> burst;
    // Fifty list requests go out in one send, so replies are still pending when the client
    // disappears.
    for (int i = 0; i < 50; ++i) {
      const std::vector<uint8_t> request =
          transactionFrame(kListServiceNamesTransaction, listRequest().data());
      burst.insert(burst.end(), request.begin(), request.end());
    }
    ASSERT_EQ(client.sendBytes(burst), kOk);
    // A zero linger time makes the close at the end of the round reset the connection. The
    // daemon's later writes then fail, and the final serving() checks that the daemon survived
    // them.
    const linger reset_on_close{1, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof(reset_on_close));
  }
  EXPECT_TRUE(serving());
}

}  // namespace
}  // namespace quenda::test_support
