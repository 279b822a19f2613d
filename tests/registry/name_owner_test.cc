// A name's owner record: what the registry object records at registration and answers, and
// how the proxy reads the answer, a malformed one or an older registry's refusal included.
#include <time.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "quenda/calling_identity.h"
#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "registry/registry_object.h"

namespace quenda {
namespace {

// Wall-clock milliseconds, on the same scale as the record's registered_ms.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// CLOCK_BOOTTIME in nanoseconds, the clock registered_boot_ns is compared against.
int64_t bootNs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Raw requests must begin with the registry's interface token, or the registry object refuses
// them.
Parcel registryRequest() {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  return data;
}

TEST(NameOwnerRecord, TellsWhoRegisteredWhatWhereAndWhenUntilTheConnectionCloses) {
  const sp<RegistryObject> object = sp<RegistryObject>::make();
  const sp<IServiceManager> registry = serviceManagerFromBinder(object);
  const sp<IBinder> service = sp<ServiceObject>::make(
      String16("demo.IPeer"),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{});
  // Both clocks are read before and after the registrations, so each recorded time must fall
  // between its pair.
  const int64_t before_ms = nowMs();
  const int64_t before_boot = bootNs();
  {
    // uid 1000, pid 10 on connection 5; both registrations in this scope belong to that
    // connection.
    ScopedCallingIdentity peer({1000, 10, 5});
    ASSERT_EQ(registry->addService(String16("peer.svc"), service), kOk);
    // An older registrant's raw registration carries no descriptor: the record says why.
    Parcel add = registryRequest();
    add.writeString16(String16("peer.old"));
    const ObjectAddress elsewhere{"@quenda.elsewhere", 4};
    add.writeObjectAddress(&elsewhere);
    Parcel added;
    ASSERT_EQ(object->sendTransaction(kAddServiceTransaction, add, &added, 0), kOk);
  }
  const int64_t after_ms = nowMs();
  const int64_t after_boot = bootNs();

  std::optional<NameOwner> owner;
  ASSERT_EQ(registry->fetchNameOwner(String16("peer.svc"), &owner), kOk);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->uid, 1000u);
  EXPECT_EQ(owner->pid, 10);
  // The record holds the address of the registered object itself.
  EXPECT_EQ(owner->address, service->address());
  EXPECT_EQ(owner->descriptor_status, kOk);
  EXPECT_EQ(owner->descriptor, String16("demo.IPeer"));
  EXPECT_GE(owner->registered_ms, before_ms);
  EXPECT_LE(owner->registered_ms, after_ms);
  EXPECT_GE(owner->registered_boot_ns, before_boot);
  EXPECT_LE(owner->registered_boot_ns, after_boot);

  ASSERT_EQ(registry->fetchNameOwner(String16("peer.old"), &owner), kOk);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->address, (ObjectAddress{"@quenda.elsewhere", 4}));
  // No descriptor answer ever arrives for the raw registration, so its record carries kTimedOut
  // and an empty descriptor.
  EXPECT_EQ(owner->descriptor_status, kTimedOut);
  EXPECT_EQ(owner->descriptor, String16());

  // An unknown name is a successful answer with an empty record, not an error.
  EXPECT_EQ(registry->fetchNameOwner(String16("nobody.svc"), &owner), kOk);
  EXPECT_FALSE(owner.has_value());
  // Closing connection 5 removes its names, and their owner records with them.
  object->dropConnection(5);
  EXPECT_EQ(registry->fetchNameOwner(String16("peer.svc"), &owner), kOk);
  EXPECT_FALSE(owner.has_value());
}

// A registry stand-in whose reply to the owner question is scripted.
class ScriptedRegistry final : public LocalObject {
 public:
  using Script = std::function<status_t(Parcel* reply)>;
  explicit ScriptedRegistry(Script script)
      : LocalObject(String16(kServiceManagerDescriptor)), script_(std::move(script)) {}

 protected:
  // Code and request are ignored, so every question gets the same scripted reply.
  status_t onTransaction(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
    return script_(reply);
  }

 private:
  Script script_;
};

// What a scripted registry sends: found, then a record cut after `fields` of its 8 entries.
struct Reply {
  const char* what;
  int32_t found;
  int32_t pid;
  bool with_object;
  int fields;
  status_t expected;
};

// After the found flag, the entries go in order: uid 1000, pid, object address, two int64 values,
// descriptor status and descriptor.
void writeReply(const Reply& shape, Parcel* reply) {
  reply->writeInt32(shape.found);
  const ObjectAddress address{"@quenda.there", 1};
  const std::function<void()> entries[] = {
      [&] { reply->writeInt32(1000); },
      [&] { reply->writeInt32(shape.pid); },
      [&] { reply->writeObjectAddress(shape.with_object ? &address : nullptr); },
      [&] { reply->writeInt64(1); },
      [&] { reply->writeInt64(2); },
      [&] { reply->writeInt32(kOk); },
      [&] { reply->writeString16(String16("demo.IThere")); },
  };
  // The bound of 7 keeps `fields` from indexing past the array.
  for (int i = 0; i < shape.fields && i < 7; ++i)
    entries[i]();
}

TEST(NameOwnerProxy, ReadsOnlyWholeWellFormedRecords) {
  // Traced: found 2 is neither answer, so kBadParcel; pid 0 passes, -1 does not; a null object is
  // refused; with fields 2 only uid and pid are sent, so reading the object runs out of data.
  const Reply replies[] = {
      {"not registered", 0, 0, false, 0, kOk},
      {"a record", 1, 7, true, 7, kOk},
      {"a registrant outside the registry's pid namespace", 1, 0, true, 7, kOk},
      {"neither 0 nor 1", 2, 7, true, 7, kBadParcel},
      {"a negative pid", 1, -1, true, 7, kBadParcel},
      {"no object", 1, 7, false, 7, kBadParcel},
      {"cut after the pid", 1, 7, true, 2, kNotEnoughData},
  };
  for (const Reply& shape : replies) {
    SCOPED_TRACE(shape.what);
    const sp<IServiceManager> registry =
        serviceManagerFromBinder(sp<ScriptedRegistry>::make([&](Parcel* reply) {
          writeReply(shape, reply);
          return kOk;
        }));
    // The record starts filled, so the test shows the proxy empties it on every failure and on
    // found 0.
    std::optional<NameOwner> owner = NameOwner{};
    EXPECT_EQ(registry->fetchNameOwner(String16("svc"), &owner), shape.expected);
    EXPECT_EQ(owner.has_value(), shape.expected == kOk && shape.found == 1);
  }
  // A registry that predates owner records.
  const sp<IServiceManager> older = serviceManagerFromBinder(
      sp<ScriptedRegistry>::make([](Parcel*) { return kUnknownTransaction; }));
  std::optional<NameOwner> owner;
  // The refusal is passed back unchanged, and no record is produced.
  EXPECT_EQ(older->fetchNameOwner(String16("svc"), &owner), kUnknownTransaction);
  EXPECT_FALSE(owner.has_value());
}

}  // namespace
}  // namespace quenda
