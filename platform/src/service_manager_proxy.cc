// The typed view of a registry object: each IServiceManager operation is one transaction on
// the registry binder, opened with the registry's descriptor as interface token. The
// status-returning questions report a failure as such; the plain ones turn it into their
// empty answer (null, no names). Registrations of this process's own objects carry their
// descriptors, so that a listing is answered by the registry alone.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/wire_format.h"
#include "quenda/local_object.h"
#include "quenda/object_directory.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/transaction_limit.h"

namespace quenda {
namespace {

class ServiceManagerProxy final : public IServiceManager {
 public:
  explicit ServiceManagerProxy(sp<IBinder> registry) : registry_(std::move(registry)) {}

  sp<IBinder> findService(const String16& name) override {
    sp<IBinder> object;
    static_cast<void>(lookupService(name, &object));
    return object;
  }

  Vector<String16> listServiceNames() override {
    Vector<String16> names;
    static_cast<void>(fetchServiceNames(&names));
    return names;
  }

  status_t lookupService(const String16& name, sp<IBinder>* object) override {
    *object = nullptr;
    Parcel data = request();
    data.writeString16(name);
    Parcel reply;
    if (const status_t status =
            registry_->sendTransaction(kFindServiceTransaction, data, &reply, 0);
        status != kOk)
      return status;
    // A reply that holds no object entry, no owner, or an object this process cannot reach,
    // is the registry failing, not the name being unknown: that answer is a null entry.
    std::optional<ObjectAddress> address;
    if (const status_t status = reply.readObjectAddress(&address); status != kOk)
      return status;
    if (!address.has_value())
      return kOk;
    uid_t owner = 0;
    if (const status_t status = readOwner(reply, &owner); status != kOk)
      return status;
    // What becomes of the service is the service's matter: a process that is gone or stalled
    // still resolves, and its calls tell its failure. Null only for an endpoint whose listener
    // is not that user, which is treated as a name not found.
    *object = ObjectDirectory::instance().resolve(*address, owner);
    return kOk;
  }

  status_t fetchServiceNames(Vector<String16>* result) override {
    result->clear();
    Vector<String16> names;
    const status_t status =
        fetchPages(kListServiceNamesTransaction, [&](String16 name, const Parcel&) {
          names.add(std::move(name));
          return kOk;
        });
    if (status == kOk)
      *result = std::move(names);
    return status;
  }

  status_t fetchServiceListing(Vector<ServiceListing>* result) override {
    result->clear();
    Vector<ServiceListing> listing;
    const status_t status =
        fetchPages(kListServicesTransaction, [&](String16 name, const Parcel& reply) {
          ServiceListing entry{std::move(name), kOk, {}};
          int32_t descriptor_status = 0;
          if (const status_t read = reply.readInt32(&descriptor_status); read != kOk)
            return read;
          if (descriptor_status > 0)
            return kBadParcel;
          entry.descriptor_status = descriptor_status;
          if (const status_t read = reply.readString16(&entry.descriptor); read != kOk)
            return read;
          if (descriptor_status != kOk)
            entry.descriptor = {};
          listing.add(std::move(entry));
          return kOk;
        });
    if (status == kOk)
      *result = std::move(listing);
    return status;
  }

  status_t addService(const String16& name, const sp<IBinder>& object,
                      NameHolder* holder) override {
    // The registering process is the authority on its own objects' descriptors; a registry
    // that predates described registrations is asked the older way, once.
    LocalObject* local = object != nullptr ? object->localObject() : nullptr;
    if (local != nullptr && !older_registry_.load(std::memory_order_relaxed)) {
      Parcel data = request();
      data.writeString16(name);
      data.writeStrongBinder(object);
      // One too long to keep is told as such rather than sent.
      if (local->descriptor().size() <= wire::kMaxDescriptorLength)
        data.writeString16(local->descriptor());
      else
        data.writeInt32(kTooLarge);
      const status_t status = sendAdd(kAddDescribedServiceTransaction, data, holder);
      if (status != kUnknownTransaction)
        return status;
      older_registry_.store(true, std::memory_order_relaxed);
    }
    Parcel data = request();
    data.writeString16(name);
    data.writeStrongBinder(object);
    return sendAdd(kAddServiceTransaction, data, holder);
  }

  sp<IBinder> asBinder() override { return registry_; }

  status_t readNameEvents(std::optional<uint64_t> after, std::chrono::milliseconds wait,
                          NameEventBatch* batch) override {
    *batch = {};
    Parcel data = request();
    data.writeInt64(after.has_value() ? static_cast<int64_t>(*after) : -1);
    // The registry holds the request at most half the transaction limit, so that a quiet
    // registry is never taken for a stalled one.
    wait = std::min(wait, transactionTimeLimitInEffect() / 2);
    data.writeInt32(static_cast<int32_t>(std::clamp<int64_t>(wait.count(), 0, INT32_MAX)));
    Parcel reply;
    if (const status_t status = registry_->sendTransaction(kNameEventsTransaction, data, &reply, 0);
        status != kOk)
      return status;
    NameEventBatch read;
    if (const status_t status = readEventBatch(reply, &read); status != kOk)
      return status;
    *batch = std::move(read);
    return kOk;
  }

  status_t fetchNameOwner(const String16& name, std::optional<NameOwner>* owner) override {
    owner->reset();
    Parcel data = request();
    data.writeString16(name);
    Parcel reply;
    if (const status_t status = registry_->sendTransaction(kNameOwnerTransaction, data, &reply, 0);
        status != kOk)
      return status;
    int32_t found = 0;
    if (const status_t status = reply.readInt32(&found); status != kOk)
      return status;
    if (found == 0)
      return kOk;
    if (found != 1)
      return kBadParcel;
    NameOwner read;
    if (const status_t status = readNameOwner(reply, &read); status != kOk)
      return status;
    *owner = std::move(read);
    return kOk;
  }

 private:
  static status_t readNameOwner(const Parcel& reply, NameOwner* owner) {
    int32_t uid = 0;
    int32_t pid = 0;
    std::optional<ObjectAddress> address;
    int32_t descriptor_status = 0;
    status_t status = reply.readInt32(&uid);
    if (status == kOk)
      status = reply.readInt32(&pid);
    if (status == kOk)
      status = reply.readObjectAddress(&address);
    if (status == kOk)
      status = reply.readInt64(&owner->registered_ms);
    if (status == kOk)
      status = reply.readInt64(&owner->registered_boot_ns);
    if (status == kOk)
      status = reply.readInt32(&descriptor_status);
    if (status == kOk)
      status = reply.readString16(&owner->descriptor);
    if (status != kOk)
      return status;
    // A registered name always has an object; pid 0 is a registrant the registry's pid
    // namespace does not show; a status that is not a failure is kOk.
    if (!address.has_value() || pid < 0 || descriptor_status > 0)
      return kBadParcel;
    owner->uid = static_cast<uid_t>(uid);
    owner->pid = static_cast<pid_t>(pid);
    owner->address = std::move(*address);
    owner->descriptor_status = descriptor_status;
    if (descriptor_status != kOk)
      owner->descriptor = {};
    return kOk;
  }

  // Asks for every page of a listing with code, calling read_entry for each name with the
  // reply positioned after it (to read what follows the name in an entry).
  template <typename ReadEntry>
  status_t fetchPages(uint32_t code, ReadEntry read_entry) {
    std::optional<String16> after;
    while (true) {
      Parcel data = request();
      if (after.has_value())
        data.writeString16(*after);
      Parcel reply;
      if (const status_t status = registry_->sendTransaction(code, data, &reply, 0); status != kOk)
        return status;
      int32_t count = 0;
      if (const status_t status = reply.readInt32(&count); status != kOk)
        return status;
      if (count < 0)
        return kBadParcel;
      for (int32_t i = 0; i < count; ++i) {
        String16 name;
        if (const status_t status = reply.readString16(&name); status != kOk)
          return status;
        // Pages come in order; anything else would let a confused peer keep us looping.
        if (after.has_value() && !(*after < name))
          return kBadParcel;
        after = name;
        if (const status_t status = read_entry(std::move(name), reply); status != kOk)
          return status;
      }
      int32_t more = 0;
      if (const status_t status = reply.readInt32(&more); status != kOk)
        return status;
      if (more == 0 || count == 0)
        return kOk;
    }
  }

  // A registration's answer: the registry's status, and for a name taken, who holds it.
  status_t sendAdd(uint32_t code, const Parcel& data, NameHolder* holder) {
    Parcel reply;
    if (const status_t status = registry_->sendTransaction(code, data, &reply, 0); status != kOk)
      return status;
    int32_t result = 0;
    if (const status_t status = reply.readInt32(&result); status != kOk)
      return status;
    int32_t pid = 0;
    int32_t uid = 0;
    if (result == kNameTaken && holder != nullptr && reply.readInt32(&pid) == kOk &&
        reply.readInt32(&uid) == kOk) {
      *holder = NameHolder{static_cast<pid_t>(pid), static_cast<uid_t>(uid)};
    }
    return result;
  }

  // The user a find reply vouches for. The registry checked at registration that this user
  // listens at the endpoint, and says so after the object. A registry of the previous release
  // ends its reply with the object and vouches for nobody: then only a listener of this
  // process's own user is trusted, so such a registry still serves a user's own services but
  // never leads anyone to another user's socket. A reply cut inside the owner is malformed.
  static status_t readOwner(const Parcel& reply, uid_t* owner) {
    if (reply.readPosition() == reply.dataSize()) {
      *owner = ::geteuid();
      return kOk;
    }
    int32_t vouched = 0;
    if (const status_t status = reply.readInt32(&vouched); status != kOk)
      return status;
    *owner = static_cast<uid_t>(vouched);
    return kOk;
  }

  // Each event is read, so checked against the bytes that remain, before it takes room: a
  // count from a confused registry cannot make this process allocate.
  static status_t readEventBatch(const Parcel& reply, NameEventBatch* batch) {
    int64_t last = 0;
    int32_t lost = 0;
    int32_t count = 0;
    if (status_t status = reply.readInt64(&last); status != kOk)
      return status;
    if (status_t status = reply.readInt32(&lost); status != kOk)
      return status;
    if (status_t status = reply.readInt32(&count); status != kOk)
      return status;
    if (last < 0 || count < 0 || static_cast<uint64_t>(count) > static_cast<uint64_t>(last))
      return kBadParcel;
    batch->last = static_cast<uint64_t>(last);
    batch->lost = lost != 0;
    for (int32_t i = 0; i < count; ++i) {
      NameEvent event;
      int32_t kind = 0;
      int32_t uid = 0;
      int32_t pid = 0;
      if (status_t status = reply.readInt32(&kind); status != kOk)
        return status;
      if (kind != static_cast<int32_t>(NameEventKind::kRegistered) &&
          kind != static_cast<int32_t>(NameEventKind::kUnregistered))
        return kBadParcel;
      event.kind = static_cast<NameEventKind>(kind);
      if (status_t status = reply.readString16(&event.name); status != kOk)
        return status;
      if (status_t status = reply.readInt32(&uid); status != kOk)
        return status;
      if (status_t status = reply.readInt32(&pid); status != kOk)
        return status;
      if (status_t status = reply.readInt64(&event.time_ms); status != kOk)
        return status;
      event.uid = static_cast<uid_t>(uid);
      event.pid = static_cast<pid_t>(pid);
      // Events are numbered from the last one back.
      event.sequence = batch->last - static_cast<uint64_t>(count - 1 - i);
      batch->events.push_back(std::move(event));
    }
    return kOk;
  }

  static Parcel request() {
    Parcel data;
    data.writeInterfaceToken(String16(kServiceManagerDescriptor));
    return data;
  }

  const sp<IBinder> registry_;
  // Set once the registry answered a described registration as unknown.
  std::atomic<bool> older_registry_{false};
};

}  // namespace

sp<IServiceManager> serviceManagerFromBinder(const sp<IBinder>& registry) {
  if (registry == nullptr)
    return nullptr;
  return sp<ServiceManagerProxy>::make(registry);
}

}  // namespace quenda
