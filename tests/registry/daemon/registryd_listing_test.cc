// The daemon's listing with descriptors: what each kind of registration lists as, an older
// registrant's object asked by the daemon itself while the listing is answered at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quenda/local_object.h"
#include "quenda/object_directory.h"
#include "quenda/serve.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/frame.h"
#include "runtime/io/unix_socket.h"
#include "testing/frames/frame_io.h"
#include "tests/registry/daemon/daemon_fixture.h"
#include "tests/registry/daemon/raw_client.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

struct Listed {
  std::string name;
  status_t status;
  std::u16string descriptor;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// The first page of the described listing (every test here fits in one).
std::vector<Listed> listDescribed(RawClient& client) {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  Parcel reply;
  if (client.transact(kListServicesTransaction, data, &reply) != kOk)
    return {};
  std::vector<Listed> listed(static_cast<size_t>(std::max(0, reply.readInt32())));
  for (Listed& entry : listed) {
    const String16 name = reply.readString16();
    for (char16_t unit : name.view())
      entry.name.push_back(static_cast<char>(unit));  // the tests' names are ASCII
    entry.status = reply.readInt32();
    entry.descriptor = std::u16string(reply.readString16().view());
  }
  return listed;
}

// A described registration whose last entry is written by write_descriptor.
template <typename WriteDescriptor>
status_t addDescribed(RawClient& client, const char* name, const ObjectAddress& address,
                      WriteDescriptor write_descriptor) {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  data.writeString16(String16(name));
  data.writeObjectAddress(&address);
  write_descriptor(data);
  Parcel reply;
  if (const status_t status = client.transact(kAddDescribedServiceTransaction, data, &reply);
      status != kOk)
    return status;
  return reply.readInt32();
}

class RegistryListingTest : public RegistryDaemonTest {};

TEST_F(RegistryListingTest, EachRegistrationListsTheDescriptorItCameWith) {
  startDaemon();
  RawClient client = connect();
  const std::u16string longest(wire::kMaxDescriptorLength, u'd');
  const std::u16string too_long(wire::kMaxDescriptorLength + 1, u'd');
  struct Case {
    const char* name;
    std::function<void(Parcel&)> write;
    status_t listed_status;
    std::u16string listed;
  };
  const std::vector<Case> cases = {
      {"a.plain", [](Parcel& p) { p.writeString16(String16("a.IPlain")); }, kOk, u"a.IPlain"},
      {"b.blank", [](Parcel& p) { p.writeString16(String16()); }, kOk, u""},
      {"c.longest", [&](Parcel& p) { p.writeString16(String16(longest)); }, kOk, longest},
      {"d.too.long", [&](Parcel& p) { p.writeString16(String16(too_long)); }, kTooLarge, u""},
      {"e.told", [](Parcel& p) { p.writeInt32(kTooLarge); }, kTooLarge, u""},
  };
  std::vector<Listed> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(addDescribed(client, cases[i].name, ownAddress(static_cast<uint32_t>(i + 1)),
                           cases[i].write),
              kOk)
        << cases[i].name;
    expected.push_back({cases[i].name, cases[i].listed_status, cases[i].listed});
  }
  // A failure where a descriptor stands must be one, and something must stand there.
  EXPECT_EQ(addDescribed(client, "f.positive", ownAddress(9), [](Parcel& p) { p.writeInt32(1); }),
            kBadParcel);
  EXPECT_EQ(addDescribed(client, "g.nothing", ownAddress(9), [](Parcel&) {}), kNotEnoughData);
  EXPECT_EQ(listDescribed(client), expected);
  // The older listing still gives the names alone.
  EXPECT_EQ(listNames(client),
            (std::vector<std::string>{"a.plain", "b.blank", "c.longest", "d.too.long", "e.told"}));
}

// An older registrant sends no descriptor: the daemon asks the object, once, without holding
// anyone up; an object that never answers lists as not answered.
TEST_F(RegistryListingTest, OlderRegistrationIsDescribedByItsObject) {
  startDaemon();
  SocketTransport::install();
  const sp<ServiceObject> object = makeServiceObject("t.IOlder", {});
  const ObjectAddress served = ObjectDirectory::instance().publish(object.get());
  RawClient client = connect();
  ASSERT_EQ(addName(client, String16("older"), served), kOk);
  ASSERT_EQ(addName(client, String16("silent"), ownAddress(1)), kOk);

  const auto started = std::chrono::steady_clock::now();
  std::vector<Listed> listed;
  do {
    listed = listDescribed(client);
    ASSERT_EQ(listed.size(), 2u);
    // Asked while the silent object's query is still open: answered all the same.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    std::this_thread::sleep_for(10ms);
  } while (listed[0].status == kTimedOut && std::chrono::steady_clock::now() - started < 5s);
  EXPECT_EQ(listed[0], (Listed{"older", kOk, u"t.IOlder"}));
  // This process never accepts on its own test endpoint: however the query failed, the name
  // lists with no descriptor.
  EXPECT_EQ(listed[1].name, "silent");
  EXPECT_LT(listed[1].status, 0);
  EXPECT_EQ(listed[1].descriptor, u"");
}

// A stand-in for an older registrant's object: it takes the daemon's descriptor query and
// answers it as told, then keeps its end until the daemon closes the probe. The registration's
// own check of the endpoint connects too and sends nothing (and may stay), so every connection
// is watched at once: the query must be answered within the daemon's short limit.
void answerQuery(const UniqueFd& listener, uint32_t handle,
                 const std::function<void(UniqueFd&)>& answer) {
  const auto deadline = Clock::now() + 10s;
  std::vector<UniqueFd> peers;
  while (Clock::now() < deadline) {
    std::vector<pollfd> watched{{listener.get(), POLLIN, 0}};
    for (const UniqueFd& peer : peers)
      watched.push_back({peer.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 100) <= 0)
      continue;
    if (watched[0].revents != 0)
      peers.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    for (size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0)
        continue;
      UniqueFd& peer = peers[i - 1];
      wire::FrameHeader header;
      std::vector<uint8_t> payload;
      if (readFrame(peer.get(), deadline, &header, &payload) != kOk) {
        peer.reset();  // the check, gone
        continue;
      }
      EXPECT_EQ(header.kind, wire::FrameKind::kTransaction);
      EXPECT_EQ(header.target, handle);
      EXPECT_EQ(header.code, kInterfaceQueryTransaction);
      EXPECT_TRUE(payload.empty());
      answer(peer);
      if (peer.valid())
        static_cast<void>(waitReadable(peer.get(), deadline));
      return;
    }
    std::erase_if(peers, [](const UniqueFd& peer) { return !peer.valid(); });
  }
  ADD_FAILURE() << "no descriptor query came";
}

std::vector<uint8_t> descriptorAnswer(const char* descriptor) {
  Parcel reply;
  reply.writeString16(String16(descriptor));
  std::vector<uint8_t> frame;
  EXPECT_EQ(wire::encodeFrame({.kind = wire::FrameKind::kReply}, reply.data(), &frame), kOk);
  return frame;
}

void sendAll(const UniqueFd& peer, std::span<const uint8_t> bytes) {
  EXPECT_EQ(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Every way an answer can come: whole or in pieces, and each way it can fail to be a
// descriptor, which lists the name with that failure and no descriptor.
TEST_F(RegistryListingTest, TheQueryOfAnOlderRegistrationListsWhatItsAnswerWas) {
  startDaemon();
  RawClient client = connect();
  const auto reply = [](wire::FrameHeader header, std::span<const uint8_t> payload) {
    return [header, payload](UniqueFd& peer) {
      EXPECT_EQ(writeFrame(peer.get(), header, payload, Clock::now() + 5s), kOk);
    };
  };
  const std::vector<uint8_t> oversized(5000, 1);
  const std::vector<uint8_t> answer = descriptorAnswer("t.IOlder");
  const std::vector<uint8_t> with_descriptor_payload(answer.begin() + wire::kFrameHeaderSize,
                                                     answer.end());
  struct Case {
    const char* name;
    std::function<void(UniqueFd&)> answer;
    Listed listed;
  };
  const std::vector<Case> cases = {
      {"a.pieces",
       [&](UniqueFd& peer) {
         sendAll(peer, std::span(answer).first(10));  // part of the header, then the rest
         std::this_thread::sleep_for(50ms);
         sendAll(peer, std::span(answer).subspan(10));
       },
       {"a.pieces", kOk, u"t.IOlder"}},
      {"b.closed", [](UniqueFd& peer) { peer.reset(); }, {"b.closed", kDeadObject, u""}},
      {"c.request",
       reply({.kind = wire::FrameKind::kTransaction}, {}),
       {"c.request", kBadParcel, u""}},
      {"d.refused",
       reply({.kind = wire::FrameKind::kReply, .code = static_cast<uint32_t>(kPermissionDenied)},
             {}),
       {"d.refused", kPermissionDenied, u""}},
      {"e.oversized",
       reply({.kind = wire::FrameKind::kReply}, oversized),
       {"e.oversized", kTooLarge, u""}},
      {"f.descriptor",
       [&](UniqueFd& peer) {
         const int attached[] = {peer.get()};
         EXPECT_EQ(writeFrame(peer.get(), {.kind = wire::FrameKind::kReply},
                              with_descriptor_payload, Clock::now() + 5s, attached),
                   kOk);
       },
       {"f.descriptor", kBadParcel, u""}},
  };
  std::vector<Listed> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& one = cases[i];
    SCOPED_TRACE(one.name);
    const std::string endpoint =
        "@quenda-prober-test." + std::to_string(::getpid()) + "." + std::to_string(i);
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kYes, &listener), kOk);
    const uint32_t handle = static_cast<uint32_t>(i + 3);
    std::thread stand_in([&] { answerQuery(listener, handle, one.answer); });
    const status_t added = addName(client, String16(one.name), ObjectAddress{endpoint, handle});
    std::vector<Listed> listed;
    const auto started = std::chrono::steady_clock::now();
    do {
      std::this_thread::sleep_for(10ms);
      listed = listDescribed(client);
    } while (added == kOk && listed.size() == i + 1 && listed[i].status == kTimedOut &&
             std::chrono::steady_clock::now() - started < 5s);
    stand_in.join();
    ASSERT_EQ(added, kOk);
    ASSERT_EQ(listed.size(), i + 1);
    EXPECT_EQ(listed[i], one.listed);
  }
}

}  // namespace
}  // namespace quenda::test_support
