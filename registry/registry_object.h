// RegistryObject: the registry as an object. It answers the registry's transaction codes
// (quenda/service_manager.h) from a RegistryTable, attributing each registration to the
// calling identity. Thread-safe: a mutex guards the table, so it also serves as the
// in-process registry that unit tests use. The daemon adds its own checks of a registration
// (who may register which name, whose endpoint it is) as a RegistrationCheck.
#pragma once

#include <cstdint>
#include <mutex>

#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "registry/listing_pages.h"
#include "registry/registry_table.h"

namespace quenda {

// A check made before a registration is accepted, once the name itself has passed the
// table's rules (valid, not held by another connection). Runs under the registry's lock.
class RegistrationCheck {
 public:
  virtual ~RegistrationCheck() = default;
  // kOk admits the registration; any other status refuses it and is the caller's answer.
  [[nodiscard]] virtual status_t admit(const String16& name, const ObjectAddress& address,
                                       const CallerIdentity& caller) = 0;
  // The connection has closed: whatever the check remembers about it can go.
  virtual void forgetConnection(uint64_t /*connection*/) {}
};

// Asks an object for its descriptor on behalf of a registration that came without one, and
// hands the answer to RegistryObject::setDescriptor later. Called under the registry's lock:
// it must not wait.
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  virtual void describe(const String16& name, const ObjectAddress& address, uid_t owner) = 0;
};

class RegistryObject : public LocalObject {
 public:
  explicit RegistryObject(RegistryTable::Limits limits = {});

  // REQUIRES: check (not owned) outlives this object, or is replaced first; null removes it.
  void setRegistrationCheck(RegistrationCheck* check);
  // REQUIRES: source (not owned) outlives this object, or is replaced first. Without one,
  // a registration without a descriptor lists as not answered (kTimedOut).
  void setDescriptorSource(DescriptorSource* source);
  // The answer of name's object at address to the descriptor query (see DescriptorSource).
  void setDescriptor(const String16& name, const ObjectAddress& address, status_t status,
                     const String16& descriptor);
  void dropConnection(uint64_t connection);
  size_t nameCount();

 protected:
  [[nodiscard]] status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) override;

 private:
  std::mutex mutex_;
  RegistryTable table_;                      // guarded by mutex_
  RegistrationCheck* check_ = nullptr;       // guarded by mutex_; not owned
  ListingPages pages_;                       // guarded by mutex_
  DescriptorSource* descriptors_ = nullptr;  // guarded by mutex_; not owned
};

// A registry living in this process, reached through the same transactions as a remote one.
sp<IServiceManager> makeInProcessServiceManager();

}  // namespace quenda
