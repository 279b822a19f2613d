// The typed view of a registry object: each IServiceManager operation is one transaction on
// the registry binder, opened with the registry's descriptor as interface token. Failures
// become the operation's empty answer (null, no names) or its status.
#include <algorithm>
#include <utility>

#include "quenda/parcel.h"
#include "quenda/service_manager.h"

namespace quenda {
namespace {

class ServiceManagerProxy final : public IServiceManager {
 public:
  explicit ServiceManagerProxy(sp<IBinder> registry) : registry_(std::move(registry)) {}

  sp<IBinder> findService(const String16& name) override {
    Parcel data = request();
    data.writeString16(name);
    Parcel reply;
    if (registry_->sendTransaction(kFindServiceTransaction, data, &reply, 0) != kOk)
      return nullptr;
    return reply.readStrongBinder();
  }

  Vector<String16> listServiceNames() override {
    Parcel data = request();
    Parcel reply;
    if (registry_->sendTransaction(kListServiceNamesTransaction, data, &reply, 0) != kOk)
      return {};
    int32_t count = 0;
    if (reply.readInt32(&count) != kOk || count < 0)
      return {};
    Vector<String16> names;
    // The count comes from a peer: reserve no more than the reply could hold (a name entry
    // is at least 8 bytes).
    names.reserve(std::min(static_cast<size_t>(count), reply.dataSize() / 8));
    for (int32_t i = 0; i < count; ++i) {
      String16 name;
      if (reply.readString16(&name) != kOk)
        return {};
      names.add(std::move(name));
    }
    return names;
  }

  status_t addService(const String16& name, const sp<IBinder>& object) override {
    Parcel data = request();
    data.writeString16(name);
    data.writeStrongBinder(object);
    Parcel reply;
    if (const status_t status = registry_->sendTransaction(kAddServiceTransaction, data, &reply, 0);
        status != kOk)
      return status;
    int32_t result = 0;
    if (const status_t status = reply.readInt32(&result); status != kOk)
      return status;
    return result;
  }

  sp<IBinder> asBinder() override { return registry_; }

 private:
  static Parcel request() {
    Parcel data;
    data.writeInterfaceToken(String16(kServiceManagerDescriptor));
    return data;
  }

  const sp<IBinder> registry_;
};

}  // namespace

sp<IServiceManager> serviceManagerFromBinder(const sp<IBinder>& registry) {
  if (registry == nullptr)
    return nullptr;
  return sp<ServiceManagerProxy>::make(registry);
}

}  // namespace quenda
