// RegistryObject: the registry as an object. It answers the registry's transaction codes
// (quenda/service_manager.h) from a RegistryTable, attributing each registration to the
// calling identity. Thread-safe: a mutex guards the table, so it also serves as the
// in-process registry that unit tests use.
#pragma once

#include <cstdint>
#include <mutex>

#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "registry/registry_table.h"

namespace quenda {

class RegistryObject : public LocalObject {
 public:
  explicit RegistryObject(RegistryTable::Limits limits = {});

  void dropConnection(uint64_t connection);
  size_t nameCount();

 protected:
  [[nodiscard]] status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) override;

 private:
  std::mutex mutex_;
  RegistryTable table_;
};

// A registry living in this process, reached through the same transactions as a remote one.
sp<IServiceManager> makeInProcessServiceManager();

}  // namespace quenda
