// RemoteObject: the proxy for an object in another process, named by its address.
//
// Each transaction takes a connection to the object's hosting process from the pool and
// gives it back after the reply, so threads calling through one proxy run in parallel. An
// idle connection that the peer closed meanwhile sent nothing, so the call is tried once
// more on a new one; a process that is gone then shows as kDeadObject. One-way calls
// (kFlagOneway) go on a connection of the proxy's own instead (OnewayChannel), so that they
// arrive in order. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/oneway_channel.h"

namespace quenda {

class RemoteObject : public IBinder {
 public:
  // REQUIRES: pool outlives this proxy. With owner, every connection must have a listener of
  // that user.
  RemoteObject(ObjectAddress address, ConnectionPool& pool, std::optional<uid_t> owner);
  // The pool closes the endpoint's idle connections when this was the last proxy to it.
  ~RemoteObject() override;

  [[nodiscard]] status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                         uint32_t flags) override;
  ObjectAddress address() override { return address_; }
  // Sends calls one way, in order, their frames written together: as sendTransaction with
  // kFlagOneway for each, in fewer writes.
  [[nodiscard]] status_t sendOneways(std::span<const OnewayCall> calls);
  // One one-way call sent now, without waiting, or not at all (OnewayChannel::trySend); a call
  // not taken is the caller's to send later, after any it sent before and before any after.
  [[nodiscard]] Connection::Attempt tryOneway(uint32_t code, const Parcel& data);

 private:
  const ObjectAddress address_;
  const std::optional<uid_t> owner_;
  ConnectionPool& pool_;
  OnewayChannel oneway_;
};

// A proxy for address over pool's connections to its endpoint; null when that process
// cannot be reached (a quarantined endpoint still gets its proxy), or when owner is given and
// the endpoint's listener is another user.
sp<IBinder> connectToObject(const ObjectAddress& address, ConnectionPool& pool,
                            std::optional<uid_t> owner = std::nullopt);

// A proxy for an object a registry named: unlike connectToObject, a process that is gone or
// stalled still gets one, whose calls fail with that process's failure, so the failure is
// told as the service's and not as the registry's. Null only when owner is given and the
// endpoint's listener is another user, or the endpoint is malformed: such a name leads
// nowhere this process may go.
sp<IBinder> proxyForObject(const ObjectAddress& address, ConnectionPool& pool,
                           std::optional<uid_t> owner);

}  // namespace quenda
