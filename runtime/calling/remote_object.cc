// Proxies for objects in other processes.
#include "runtime/calling/remote_object.h"

#include <utility>

namespace quenda {

RemoteObject::RemoteObject(ObjectAddress address, ConnectionPool& pool, std::optional<uid_t> owner)
    : address_(std::move(address)), owner_(owner), pool_(pool) {}

status_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  // Two tries at most: an idle connection may have been closed by its peer (a restart, an
  // idle limit) before this call reached it, which sent nothing, so trying once more on a
  // new one is safe.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sp<Connection> connection;
    if (status_t status = pool_.take(address_.endpoint, owner_, &connection); status != kOk) {
      // Whatever stopped the connect, this object cannot be reached now.
      if (status != kTimedOut)
        status = kDeadObject;
      reply->setFailure(status);
      return status;
    }
    const bool descriptor_query = code == kInterfaceQueryTransaction;
    if (descriptor_query && pool_.descriptorQueriesQuarantined(*connection)) {
      pool_.giveBack(std::move(connection), kOk);
      reply->setFailure(kTimedOut);
      return kTimedOut;
    }
    bool sent = false;
    const status_t status = connection->transact(address_.handle, code, data, flags, reply, &sent);
    if (descriptor_query && status == kTimedOut && connection->broken())
      pool_.quarantineDescriptorQueries(*connection);
    pool_.giveBack(std::move(connection), status);
    if (sent)
      return status;
  }
  reply->setFailure(kDeadObject);
  return kDeadObject;
}

sp<IBinder> connectToObject(const ObjectAddress& address, ConnectionPool& pool,
                            std::optional<uid_t> owner) {
  sp<Connection> connection;
  const status_t status = pool.take(address.endpoint, owner, &connection);
  if (status == kOk) {
    // Reachable; the connection waits in the pool for the first transaction.
    pool.giveBack(std::move(connection), kOk);
  } else if (status != kTimedOut) {
    return nullptr;
  }
  // A quarantined endpoint (or one whose queue stayed full) still names a live process: its
  // proxy exists, and its calls fail at once with kTimedOut until the quarantine ends.
  return sp<RemoteObject>::make(address, pool, owner);
}

}  // namespace quenda
