// The daemon's listing with descriptors: what each kind of registration lists as, an older
// registrant's object asked by the daemon itself while the listing is answered at once.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quenda::test_support
