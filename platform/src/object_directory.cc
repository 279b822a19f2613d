// The process's object directory. It is created on first use and never destroyed, so
// transport threads that still serve objects while the process exits find it intact; the
// objects it holds stay alive for the life of the process. All state is under mutex_.
#include "quenda/object_directory.h"

#include <unistd.h>

#include <string>

#include "quenda/local_object.h"

namespace quenda {

ObjectDirectory& ObjectDirectory::instance() {
  // A union member is not destroyed unless the union's destructor says so.
  union Holder {
    Holder() : directory() {}
    ~Holder() {}
    ObjectDirectory directory;
  };
  static Holder holder;
  return holder.directory;
}

void ObjectDirectory::installTransport(Transport* transport) {
  std::lock_guard lock(mutex_);
  transport_ = transport;
  // An endpoint made up before the transport came would not be reachable.
  endpoint_.clear();
}

std::string ObjectDirectory::endpointLocked() {
  if (endpoint_.empty()) {
    if (transport_ != nullptr)
      endpoint_ = transport_->processEndpoint();
    else
      // Never bound: without a transport nothing outside this process can reach us, and the
      // text only has to differ from every real endpoint.
      endpoint_ = "@quenda.inproc." + std::to_string(::getpid());
  }
  return endpoint_;
}

std::string ObjectDirectory::endpoint() {
  std::lock_guard lock(mutex_);
  return endpointLocked();
}

ObjectAddress ObjectDirectory::publish(LocalObject* object) {
  std::lock_guard lock(mutex_);
  const auto known = handle_of_.find(object);
  if (known != handle_of_.end())
    return ObjectAddress{endpointLocked(), known->second};
  const uint32_t handle = next_handle_++;
  by_handle_.emplace(handle, sp<IBinder>(static_cast<IBinder*>(object)));
  handle_of_.emplace(object, handle);
  return ObjectAddress{endpointLocked(), handle};
}

sp<IBinder> ObjectDirectory::findLocal(uint32_t handle) {
  std::lock_guard lock(mutex_);
  const auto found = by_handle_.find(handle);
  return found == by_handle_.end() ? nullptr : found->second;
}

sp<IBinder> ObjectDirectory::resolve(const ObjectAddress& address, std::optional<uid_t> owner) {
  Transport* transport = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Only a process that has published something has an endpoint; asking for one here
    // would make a pure client start serving.
    if (!endpoint_.empty() && address.endpoint == endpoint_) {
      const auto found = by_handle_.find(address.handle);
      return found == by_handle_.end() ? nullptr : found->second;
    }
    transport = transport_;
  }
  // Outside the lock: connecting may block, and the transport may call back into us.
  return transport == nullptr ? nullptr : transport->connect(address, owner);
}

}  // namespace quenda
