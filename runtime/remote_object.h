// RemoteObject: the proxy for an object in another process, named by its address.
//
// A transaction goes over the pooled connection to the object's hosting process. When that
// connection broke earlier (and so sent nothing) the proxy asks the pool for a new one; a
// process that is gone then shows as kDeadObject. Thread-safe; calls on one hosting process
// from several threads take turns on its connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "runtime/connection.h"
#include "runtime/connection_pool.h"

namespace quenda {

class RemoteObject : public IBinder {
 public:
  // REQUIRES: pool outlives this proxy. connection is the pool's for address.endpoint (and
  // owner, when given: every later connection must have a listener of that user too).
  RemoteObject(ObjectAddress address, sp<Connection> connection, ConnectionPool& pool,
               std::optional<uid_t> owner);

  [[nodiscard]] status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                         uint32_t flags) override;
  ObjectAddress address() override { return address_; }

 private:
  // The connection to use now: the held one, or a fresh one from the pool if it broke.
  [[nodiscard]] status_t currentConnection(sp<Connection>* connection);

  const ObjectAddress address_;
  const std::optional<uid_t> owner_;
  ConnectionPool& pool_;
  std::mutex mutex_;
  sp<Connection> connection_;  // guarded by mutex_
};

// A proxy for address over pool's connection to its endpoint; null when that process
// cannot be reached, or when owner is given and the endpoint's listener is another user.
sp<IBinder> connectToObject(const ObjectAddress& address, ConnectionPool& pool,
                            std::optional<uid_t> owner = std::nullopt);

}  // namespace quenda
