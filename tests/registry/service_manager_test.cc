// The registry reached through IServiceManager: the in-process registry end to end, the
// registry object's own answers to raw transactions, and how the proxy turns a failing or
// lying registry into empty answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/wire_format.h"
#include "quenda/calling_identity.h"
#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "registry/registry_object.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

using test_support::render;

// Each object answers only its descriptor; that is all registration and lookup need.
sp<IBinder> makeService(const char* descriptor) {
  return sp<ServiceObject>::make(
      String16(descriptor), std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{});
}

// listServiceNames hides failures as an empty list, so this helper shows only what came back.
std::vector<std::u16string> listed(IServiceManager& registry) {
  std::vector<std::u16string> names;
  for (const String16& name : registry.listServiceNames())
    names.emplace_back(name.view());
  return names;
}

// Every raw request other than the interface query starts with this token.
Parcel registryRequest() {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  return data;
}

TEST(InProcessServiceManager, AddFindAndList) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  ASSERT_NE(registry, nullptr);
  const sp<IBinder> echo = makeService("demo.IEcho");
  const sp<IBinder> clock = makeService("demo.IClock");
  EXPECT_EQ(registry->addService(String16("zeta.echo"), echo), kOk);
  EXPECT_EQ(registry->addService(String16("alpha.clock"), clock), kOk);

  EXPECT_EQ(registry->findService(String16("zeta.echo")), echo);
  EXPECT_EQ(registry->findService(String16("alpha.clock")), clock);
  EXPECT_EQ(registry->findService(String16("missing")), nullptr);
  // Listed in name order, not the order added.
  EXPECT_EQ(listed(*registry), (std::vector<std::u16string>{u"alpha.clock", u"zeta.echo"}));
}

// 5,000 names of the longest length need about 2.6 MB of entries: far more than one frame
// may carry, so the list must come in pages and still be whole and in order.
TEST(InProcessServiceManager, ListsMoreNamesThanOneReplyCanHold) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  const sp<IBinder> echo = makeService("demo.IEcho");
  std::vector<std::u16string> expected;
  for (int i = 0; i < 5000; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%05d", i);
    // Five zero-padded digits plus kMaxNameLength - 5 letters give names of exactly the maximum
    // length, and the order added is also the sorted order, so `expected` needs no sorting.
    const std::string name = std::string(prefix) + std::string(wire::kMaxNameLength - 5, 'n');
    ASSERT_EQ(registry->addService(String16(name.c_str()), echo), kOk);
    expected.emplace_back(name.begin(), name.end());
  }
  // The proxy must join every page in order, with no name lost or repeated at a page boundary.
  EXPECT_EQ(listed(*registry), expected);
}

TEST(InProcessServiceManager, RefusalsComeBackAsStatuses) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  // A null object, an empty name and a name with a newline are each refused with kBadValue, and
  // none is listed.
  EXPECT_EQ(registry->addService(String16("svc"), nullptr), kBadValue);
  EXPECT_EQ(registry->addService(String16(""), makeService("x")), kBadValue);
  EXPECT_EQ(registry->addService(String16("bad\nname"), makeService("x")), kBadValue);
  EXPECT_TRUE(listed(*registry).empty());
}

TEST(InProcessServiceManager, ALiveNameIsTakenWhoeverAsks) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  const sp<IBinder> first = makeService("demo.IFirst");
  {
    ScopedCallingIdentity alice({1000, 10, 1});
    ASSERT_EQ(registry->addService(String16("svc"), first), kOk);
  }
  {
    // Another user on another connection is refused and told the holder's pid and uid.
    ScopedCallingIdentity bob({1001, 20, 2});
    NameHolder holder;
    EXPECT_EQ(registry->addService(String16("svc"), makeService("demo.ISecond"), &holder),
              kNameTaken);
    EXPECT_EQ(holder.pid, 10);
    EXPECT_EQ(holder.uid, 1000u);
  }
  {
    // uid 0 gets no exception either.
    ScopedCallingIdentity root({0, 30, 3});
    EXPECT_EQ(registry->addService(String16("svc"), makeService("demo.IThird")), kNameTaken);
  }
  EXPECT_EQ(registry->findService(String16("svc")), first);
}

TEST(RegistryObject, DroppedConnectionTakesItsNames) {
  // The proxy wraps the object directly, and asBinder hands back that same object.
  const sp<RegistryObject> object = sp<RegistryObject>::make();
  const sp<IServiceManager> registry = serviceManagerFromBinder(object);
  {
    // Connection 5; local.svc is added outside this scope, so dropping 5 leaves it.
    ScopedCallingIdentity peer({1000, 10, 5});
    ASSERT_EQ(registry->addService(String16("peer.svc"), makeService("demo.IPeer")), kOk);
  }
  ASSERT_EQ(registry->addService(String16("local.svc"), makeService("demo.ILocal")), kOk);
  EXPECT_EQ(object->nameCount(), 2u);
  object->dropConnection(5);
  EXPECT_EQ(listed(*registry), std::vector<std::u16string>{u"local.svc"});
  EXPECT_EQ(registry->asBinder(), object);
}

TEST(RegistryObject, AnswersRawTransactions) {
  const sp<IBinder> object = sp<RegistryObject>::make();
  Parcel descriptor;
  // The interface query needs no token and answers with the registry's descriptor.
  ASSERT_EQ(object->sendTransaction(kInterfaceQueryTransaction, Parcel(), &descriptor, 0), kOk);
  EXPECT_EQ(render(descriptor), "Parcel(s16 \"quenda.IServiceManager\")");

  // A raw add carries the name, then the object's address; the reply is a single i32 status.
  Parcel add = registryRequest();
  add.writeString16(String16("raw"));
  const ObjectAddress address{"@quenda.elsewhere", 4};
  add.writeObjectAddress(&address);
  Parcel added;
  ASSERT_EQ(object->sendTransaction(kAddServiceTransaction, add, &added, 0), kOk);
  EXPECT_EQ(render(added), "Parcel(i32 0)");

  Parcel find = registryRequest();
  find.writeString16(String16("raw"));
  Parcel found;
  // A find reply is the object followed by its owner's uid.
  ASSERT_EQ(object->sendTransaction(kFindServiceTransaction, find, &found, 0), kOk);
  // The owner's user follows the object: here, this process's.
  EXPECT_EQ(render(found),
            "Parcel(object @quenda.elsewhere#4, i32 " + std::to_string(::getuid()) + ")");

  Parcel list;
  ASSERT_EQ(object->sendTransaction(kListServiceNamesTransaction, registryRequest(), &list, 0),
            kOk);
  // Count, the names, then a final i32 that is 1 only when more pages follow; here there are none.
  EXPECT_EQ(render(list), "Parcel(i32 1, s16 \"raw\", i32 0)");
}

TEST(RegistryObject, RefusesRequestsWithoutItsTokenOrWithUnknownCodes) {
  const sp<IBinder> object = sp<RegistryObject>::make();
  Parcel untokened;
  untokened.writeString16(String16("raw"));
  Parcel reply;
  // Without the token the request is refused and the reply is marked failed with the same status.
  EXPECT_EQ(object->sendTransaction(kFindServiceTransaction, untokened, &reply, 0), kBadParcel);
  EXPECT_EQ(reply.failure(), kBadParcel);

  Parcel unknown;
  // A valid token with an unknown code.
  EXPECT_EQ(object->sendTransaction(99, registryRequest(), &unknown, 0), kUnknownTransaction);

  Parcel truncated;
  // A token and nothing else: reading the name fails with kNotEnoughData.
  EXPECT_EQ(object->sendTransaction(kAddServiceTransaction, registryRequest(), &truncated, 0),
            kNotEnoughData);
}

// A registry stand-in whose answer to every code is scripted by the test.
class ScriptedRegistry final : public LocalObject {
 public:
  using Script = std::function<status_t(uint32_t code, Parcel* reply)>;
  explicit ScriptedRegistry(Script script)
      : LocalObject(String16(kServiceManagerDescriptor)), script_(std::move(script)) {}

 protected:
  status_t onTransaction(uint32_t code, const Parcel&, Parcel* reply, uint32_t) override {
    return script_(code, reply);
  }

 private:
  Script script_;
};

// Lookup and listing turn the failure into null and an empty list; add returns the registry's
// status as is.
TEST(ServiceManagerProxy, FailingRegistryGivesEmptyAnswers) {
  const sp<IServiceManager> registry = serviceManagerFromBinder(
      sp<ScriptedRegistry>::make([](uint32_t, Parcel*) { return kDeadObject; }));
  EXPECT_EQ(registry->findService(String16("svc")), nullptr);
  EXPECT_TRUE(registry->listServiceNames().empty());
  EXPECT_EQ(registry->addService(String16("svc"), makeService("x")), kDeadObject);
}

// What follows the object in a find reply: the owner's uid, nothing (a registry of the
// previous release), or something else, which is a malformed reply.
TEST(ServiceManagerProxy, FindReadsTheOwnerWhenTheRegistrySendsOne) {
  const sp<IBinder> service = makeService("demo.IFound");
  const ObjectAddress address = service->address();
  // Captured by reference, so changing `after` between calls changes the next reply.
  enum class After { kOwner, kNothing, kText } after = After::kOwner;
  const sp<IServiceManager> registry =
      serviceManagerFromBinder(sp<ScriptedRegistry>::make([&](uint32_t, Parcel* reply) {
        reply->writeObjectAddress(&address);
        if (after == After::kOwner)
          reply->writeInt32(static_cast<int32_t>(::geteuid()));
        if (after == After::kText)
          reply->writeString16(String16("not a uid"));
        return kOk;
      }));
  sp<IBinder> found;
  EXPECT_EQ(registry->lookupService(String16("svc"), &found), kOk);
  EXPECT_EQ(found, service);
  // This process's own object: the fallback to this user's listeners lets it through.
  after = After::kNothing;
  EXPECT_EQ(registry->lookupService(String16("svc"), &found), kOk);
  EXPECT_EQ(found, service);
  // Text where the uid should be fails with kBadType and resets `found`.
  after = After::kText;
  EXPECT_EQ(registry->lookupService(String16("svc"), &found), kBadType);
  EXPECT_EQ(found, nullptr);
}

TEST(ServiceManagerProxy, ListThatClaimsMoreNamesThanItHoldsIsEmpty) {
  const sp<IServiceManager> registry =
      serviceManagerFromBinder(sp<ScriptedRegistry>::make([](uint32_t, Parcel* reply) {
        // The count is far above what the reply holds; the proxy does not trust it, and the list
        // comes back empty.
        reply->writeInt32(2'000'000'000);
        reply->writeString16(String16("only"));
        return kOk;
      }));
  EXPECT_TRUE(registry->listServiceNames().empty());
}

// The status-returning questions tell the registry's failure apart from its answer, which
// the plain ones above turn into "not registered" and "no names".
TEST(ServiceManagerProxy, StatusQuestionsReportTheRegistrysFailure) {
  const sp<IServiceManager> dead = serviceManagerFromBinder(
      sp<ScriptedRegistry>::make([](uint32_t, Parcel*) { return kTimedOut; }));
  // Filled beforehand, so the test shows a failure clears it rather than leaving it stale.
  sp<IBinder> object = makeService("stale");
  EXPECT_EQ(dead->lookupService(String16("svc"), &object), kTimedOut);
  EXPECT_EQ(object, nullptr);
  Vector<String16> names;
  names.add(String16("stale"));
  EXPECT_EQ(dead->fetchServiceNames(&names), kTimedOut);
  EXPECT_TRUE(names.empty());

  // Replies that do not hold what the question asks for.
  const sp<IServiceManager> wordless =
      serviceManagerFromBinder(sp<ScriptedRegistry>::make([](uint32_t, Parcel* reply) {
        // A string where an object or a count is expected fails both questions with kBadType.
        reply->writeString16(String16("not an object"));
        return kOk;
      }));
  EXPECT_EQ(wordless->lookupService(String16("svc"), &object), kBadType);
  EXPECT_EQ(wordless->fetchServiceNames(&names), kBadType);
  const sp<IServiceManager> shortList =
      serviceManagerFromBinder(sp<ScriptedRegistry>::make([](uint32_t, Parcel* reply) {
        // Two names are promised and one is sent.
        reply->writeInt32(2);
        reply->writeString16(String16("only"));
        return kOk;
      }));
  EXPECT_EQ(shortList->fetchServiceNames(&names), kNotEnoughData);
  const sp<IServiceManager> unordered =
      serviceManagerFromBinder(sp<ScriptedRegistry>::make([](uint32_t, Parcel* reply) {
        // Names out of order are refused as a malformed list, and `names` is emptied.
        reply->writeInt32(2);
        reply->writeString16(String16("b"));
        reply->writeString16(String16("a"));
        reply->writeInt32(0);
        return kOk;
      }));
  EXPECT_EQ(unordered->fetchServiceNames(&names), kBadParcel);
  EXPECT_TRUE(names.empty());
}

TEST(ServiceManagerProxy, StatusQuestionsGiveTheRegistrysAnswer) {
  const sp<IServiceManager> registry = makeInProcessServiceManager();
  // b.svc is added first, yet the names come back sorted.
  ASSERT_EQ(registry->addService(String16("b.svc"), makeService("demo.IB")), kOk);
  ASSERT_EQ(registry->addService(String16("a.svc"), makeService("demo.IA")), kOk);
  sp<IBinder> object;
  EXPECT_EQ(registry->lookupService(String16("a.svc"), &object), kOk);
  EXPECT_NE(object, nullptr);
  // A missing name is a successful lookup that yields null.
  EXPECT_EQ(registry->lookupService(String16("missing"), &object), kOk);
  EXPECT_EQ(object, nullptr);
  Vector<String16> names;
  EXPECT_EQ(registry->fetchServiceNames(&names), kOk);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], String16("a.svc"));
  EXPECT_EQ(names[1], String16("b.svc"));
}

TEST(ServiceManagerProxy, AddReplyWithoutStatusIsAnError) {
  const sp<IServiceManager> registry =
      serviceManagerFromBinder(sp<ScriptedRegistry>::make([](uint32_t, Parcel*) { return kOk; }));
  // The scripted reply is empty, so no status can be read from it.
  EXPECT_EQ(registry->addService(String16("svc"), makeService("x")), kNotEnoughData);
  // A null binder gives no proxy.
  EXPECT_EQ(serviceManagerFromBinder(nullptr), nullptr);
}

}  // namespace
}  // namespace quenda
