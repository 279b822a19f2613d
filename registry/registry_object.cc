// RegistryObject: the registry's transactions over a RegistryTable, one handler per code in a
// table. A request must open with the registry's descriptor. A refused registration is an
// answer, not a failed transaction: the reply carries its status.
#include "registry/registry_object.h"

#include <array>
#include <optional>

#include "base/wire_format.h"

namespace quenda {
namespace {

using Handler = status_t (*)(RegistryTable& table, const Parcel& data, Parcel* reply);

status_t findService(RegistryTable& table, const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != kOk)
    return status;
  const std::optional<ObjectAddress> address = table.find(name);
  reply->writeObjectAddress(address.has_value() ? &*address : nullptr);
  return kOk;
}

// One page of names, so that a reply stays well inside the frame limit however many names
// there are: the request may name the last name of the previous page.
status_t listServiceNames(RegistryTable& table, const Parcel& data, Parcel* reply) {
  String16 after;
  const bool has_after = data.readString16(&after) == kOk;
  bool more = false;
  const Vector<String16> names =
      table.namesPage(has_after ? &after : nullptr, wire::kListPageBytes, &more);
  reply->writeInt32(static_cast<int32_t>(names.size()));
  for (const String16& name : names)
    reply->writeString16(name);
  reply->writeInt32(more ? 1 : 0);
  return kOk;
}

status_t addService(RegistryTable& table, const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != kOk)
    return status;
  std::optional<ObjectAddress> address;
  if (const status_t status = data.readObjectAddress(&address); status != kOk)
    return status;
  const status_t result =
      address.has_value() ? table.add(name, *address, callingIdentity()) : kBadValue;
  reply->writeInt32(result);
  return kOk;
}

struct CodeHandler {
  uint32_t code;
  Handler handler;
};

constexpr std::array<CodeHandler, 3> kHandlers = {{
    {kFindServiceTransaction, findService},
    {kListServiceNamesTransaction, listServiceNames},
    {kAddServiceTransaction, addService},
}};

}  // namespace

RegistryObject::RegistryObject(RegistryTable::Limits limits)
    : LocalObject(String16(kServiceManagerDescriptor)), table_(limits) {}

void RegistryObject::dropConnection(uint64_t connection) {
  std::lock_guard lock(mutex_);
  table_.dropConnection(connection);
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
  for (const CodeHandler& entry : kHandlers) {
    if (entry.code == code) {
      std::lock_guard lock(mutex_);
      return entry.handler(table_, data, reply);
    }
  }
  return kUnknownTransaction;
}

sp<IServiceManager> makeInProcessServiceManager() {
  return serviceManagerFromBinder(sp<RegistryObject>::make());
}

}  // namespace quenda
