// RegistryObject: the registry's transactions over a RegistryTable, one handler per code in a
// table. A request must open with the registry's descriptor. A refused registration is an
// answer, not a failed transaction: the reply carries its status (and, for a name taken, who
// holds it). A find answers with the owner's user id beside the object, so that a client can
// check that whoever listens at the endpoint is that user; the owner record tells who
// registered a name and when. A listing's first page is kept
// encoded until the table changes (ListingPages).
#include "registry/registry_object.h"

#include "base/reply_later.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace quenda {
namespace {

struct Registry {
  RegistryTable& table;
  RegistrationCheck* check;
  ListingPages& pages;
  DescriptorSource* descriptors;
  const RegistrationObserver& observer;
  NameEventLog& events;
  ReplyRoom* room;
};

using Handler = status_t (*)(Registry registry, const Parcel& data, Parcel* reply);

status_t findService(Registry registry, const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != kOk)
    return status;
  const std::optional<RegistryTable::Registration> found = registry.table.find(name);
  if (!found.has_value()) {
    reply->writeObjectAddress(nullptr);
    return kOk;
  }
  reply->writeObjectAddress(&found->address);
  reply->writeInt32(static_cast<int32_t>(found->owner_uid));
  return kOk;
}

// The name's owner record (NameOwner): i32 1 and the record, or i32 0 for a name that is not
// registered.
status_t nameOwner(Registry registry, const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != kOk)
    return status;
  const std::optional<RegistryTable::Registration> found = registry.table.find(name);
  if (!found.has_value()) {
    reply->writeInt32(0);
    return kOk;
  }
  reply->writeInt32(1);
  reply->writeInt32(static_cast<int32_t>(found->owner_uid));
  reply->writeInt32(static_cast<int32_t>(found->owner_pid));
  reply->writeObjectAddress(&found->address);
  reply->writeInt64(found->registered_ms);
  reply->writeInt64(found->registered_boot_ns);
  reply->writeInt32(found->descriptor_status);
  reply->writeString16(textOf(found->descriptor));
  return kOk;
}

// One page of the listing, so that a reply stays well inside the frame limit however many
// names there are: the request may name the last name of the previous page.
status_t listPage(Registry registry, ListingPages::Kind kind, const Parcel& data, Parcel* reply) {
  String16 after;
  const bool has_after = data.readString16(&after) == kOk;
  const size_t room = registry.room != nullptr ? registry.room->replyRoom(callingIdentity().uid)
                                               : std::numeric_limits<size_t>::max();
  return registry.pages.write(registry.table, kind, has_after ? &after : nullptr, room, reply);
}

status_t listServiceNames(Registry registry, const Parcel& data, Parcel* reply) {
  return listPage(registry, ListingPages::Kind::kNames, data, reply);
}

status_t listServices(Registry registry, const Parcel& data, Parcel* reply) {
  return listPage(registry, ListingPages::Kind::kDescribed, data, reply);
}

// The cheap refusals (the name, who holds it) come before the registration check, which may
// cost a connection to the endpoint.
status_t registerName(Registry registry, const String16& name, const ObjectAddress& address,
                      const String16* descriptor, status_t descriptor_status, EndpointOffer* offer,
                      NameHolder* holder) {
  const CallerIdentity caller = callingIdentity();
  if (const status_t status = registry.table.checkName(name, caller, holder); status != kOk)
    return status;
  if (registry.check != nullptr) {
    if (const status_t status = registry.check->admit(name, address, caller, offer, holder);
        status != kOk)
      return status;
  }
  const status_t status =
      registry.table.add(name, address, caller, holder, descriptor, descriptor_status);
  if (status == kOk)
    registry.events.record(NameEventKind::kRegistered, name, caller.uid, caller.pid);
  // A registrant that did not say what its object is (an older one): the object is asked.
  if (status == kOk && descriptor == nullptr && registry.descriptors != nullptr)
    registry.descriptors->describe(name, address, caller.uid);
  return status;
}

// Registrations with (kAddDescribedServiceTransaction) and without a descriptor; both answer
// alike.
status_t addEitherService(Registry registry, bool described, const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != kOk)
    return status;  // not even a name: the caller gets its error, the observer hears nothing
  std::optional<ObjectAddress> address;
  if (const status_t status = data.readObjectAddress(&address); status != kOk) {
    if (registry.observer)
      registry.observer(name, callingIdentity(), status);
    return status;
  }
  String16 descriptor;
  status_t descriptor_status = kOk;
  if (described) {
    // The descriptor, or the failure that leaves the registrant without one to give.
    if (data.readString16(&descriptor) != kOk) {
      int32_t failure = 0;
      status_t status = data.readInt32(&failure);
      if (status == kOk && failure >= 0)
        status = kBadParcel;
      if (status != kOk) {
        if (registry.observer)
          registry.observer(name, callingIdentity(), status);
        return status;
      }
      descriptor_status = failure;
    }
  }
  EndpointOffer offer;
  offer.described = described;
  // A described registration may end with its endpoint's connection; anything else there
  // (or nothing) is no offer, as it was before connections were taken.
  if (described && data.takeFileDescriptor(&offer.connection) != kOk)
    offer.connection = UniqueFd();
  NameHolder holder;
  const status_t result = address.has_value() ? registerName(registry, name, *address,
                                                             described ? &descriptor : nullptr,
                                                             descriptor_status, &offer, &holder)
                                              : kBadValue;
  if (registry.observer)
    registry.observer(name, callingIdentity(), result);
  reply->writeInt32(result);
  if (result == kNameTaken) {
    reply->writeInt32(static_cast<int32_t>(holder.pid));
    reply->writeInt32(static_cast<int32_t>(holder.uid));
  }
  return kOk;
}

status_t addService(Registry registry, const Parcel& data, Parcel* reply) {
  return addEitherService(registry, false, data, reply);
}

status_t addDescribedService(Registry registry, const Parcel& data, Parcel* reply) {
  return addEitherService(registry, true, data, reply);
}

struct CodeHandler {
  uint32_t code;
  Handler handler;
};

constexpr std::array<CodeHandler, 6> kHandlers = {{
    {kFindServiceTransaction, findService},
    {kListServiceNamesTransaction, listServiceNames},
    {kAddServiceTransaction, addService},
    {kListServicesTransaction, listServices},
    {kAddDescribedServiceTransaction, addDescribedService},
    {kNameOwnerTransaction, nameOwner},
}};

}  // namespace

RegistryObject::RegistryObject(RegistryTable::Limits limits)
    : LocalObject(String16(kServiceManagerDescriptor)), table_(limits) {}

void RegistryObject::setRegistrationCheck(RegistrationCheck* check) {
  std::lock_guard lock(mutex_);
  check_ = check;
}

void RegistryObject::setDescriptorSource(DescriptorSource* source) {
  std::lock_guard lock(mutex_);
  descriptors_ = source;
}

void RegistryObject::setDescriptor(const String16& name, const ObjectAddress& address,
                                   status_t status, const String16& descriptor) {
  std::lock_guard lock(mutex_);
  table_.setDescriptor(name, address, status, descriptor);
}

void RegistryObject::setRegistrationObserver(RegistrationObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void RegistryObject::setReplyRoom(ReplyRoom* room) {
  std::lock_guard lock(mutex_);
  room_ = room;
}

void RegistryObject::setEventParking(EventParking* parking) {
  std::lock_guard lock(mutex_);
  parking_ = parking;
}

bool RegistryObject::hasNameEventsAfter(uint64_t after) {
  std::lock_guard lock(mutex_);
  return events_.hasNewsAfter(after);
}

void RegistryObject::writeNameEvents(uint64_t after, Parcel* reply) {
  std::lock_guard lock(mutex_);
  events_.writeAfter(&after, reply);
}

void RegistryObject::announceEvents(uint64_t last_sequence) {
  if (events_.lastSequence() == last_sequence)
    return;
  events_recorded_.notify_all();
  if (parking_ != nullptr)
    parking_->eventsRecorded();
}

// A subscriber that has seen everything waits: on the daemon's loop its request is held
// (EventParking) and the loop goes on; in a process of its own (tests), on its thread.
status_t RegistryObject::answerNameEvents(const Parcel& data, Parcel* reply) {
  int64_t after = 0;
  int32_t wait_ms = 0;
  if (data.readInt64(&after) != kOk || data.readInt32(&wait_ms) != kOk || after < -1)
    return kBadParcel;
  const auto wait = std::min(std::chrono::milliseconds(std::max(wait_ms, 0)), kLongestEventWait);
  std::unique_lock lock(mutex_);
  if (after == -1) {
    events_.writeAfter(nullptr, reply);
    return kOk;
  }
  const uint64_t seen = static_cast<uint64_t>(after);
  if (!events_.hasNewsAfter(seen) && wait.count() > 0) {
    if (parking_ != nullptr) {
      const status_t parked = parking_->park(callingIdentity(), seen, wait);
      return parked == kOk ? kReplyLater : parked;
    }
    events_recorded_.wait_for(lock, wait, [&] { return events_.hasNewsAfter(seen); });
  }
  events_.writeAfter(&seen, reply);
  return kOk;
}

void RegistryObject::dropConnection(uint64_t connection) {
  std::lock_guard lock(mutex_);
  const uint64_t before = events_.lastSequence();
  table_.dropConnection(connection, [this](const String16& name, uid_t uid, pid_t pid) {
    events_.record(NameEventKind::kUnregistered, name, uid, pid);
  });
  announceEvents(before);
  if (check_ != nullptr)
    check_->forgetConnection(connection);
}

void RegistryObject::visitOwners(
    const std::function<void(const String16& name, uid_t owner)>& visit) {
  std::lock_guard lock(mutex_);
  table_.visit([&visit](const String16& name, uid_t uid, pid_t) { visit(name, uid); });
}

size_t RegistryObject::nameCount() {
  std::lock_guard lock(mutex_);
  return table_.size();
}

status_t RegistryObject::onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t /*flags*/) {
  String16 token;
  if (data.readInterfaceToken(&token) != kOk || token != descriptor())
    return kBadParcel;
  if (code == kNameEventsTransaction)
    return answerNameEvents(data, reply);
  for (const CodeHandler& entry : kHandlers) {
    if (entry.code == code) {
      std::lock_guard lock(mutex_);
      const uint64_t before = events_.lastSequence();
      const status_t status = entry.handler(
          Registry{table_, check_, pages_, descriptors_, observer_, events_, room_}, data, reply);
      announceEvents(before);
      return status;
    }
  }
  return kUnknownTransaction;
}

sp<IServiceManager> makeInProcessServiceManager() {
  return serviceManagerFromBinder(sp<RegistryObject>::make());
}

}  // namespace quenda
