// RemoteObject: the proxy for an object in another process, named by its address.
//
// Each transaction takes a connection to the object's hosting process from the pool and
// gives it back after the reply, so threads calling through one proxy run in parallel. An
// idle connection that the peer closed meanwhile sent nothing, so the call is tried once
// more on a new one; a process that is gone then shows as kDeadObject. Thread-safe.
#pragma once

#include <cstdint>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "runtime/connection_pool.h"

namespace quenda {

class RemoteObject : public IBinder {
 public:
  // REQUIRES: pool outlives this proxy.
  RemoteObject(ObjectAddress address, ConnectionPool& pool);

  [[nodiscard]] status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                         uint32_t flags) override;
  ObjectAddress address() override { return address_; }

 private:
  const ObjectAddress address_;
  ConnectionPool& pool_;
};

// A proxy for address over pool's connections to its endpoint; null when that process
// cannot be reached.
sp<IBinder> connectToObject(const ObjectAddress& address, ConnectionPool& pool);

}  // namespace quenda
