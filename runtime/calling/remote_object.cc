// Proxies for objects in other processes.
#include "runtime/calling/remote_object.h"

#include <errno.h>

#include <utility>

namespace quenda {
RemoteObject::RemoteObject(ObjectAddress address, ConnectionPool& pool, std::optional<uid_t> owner)
    : address_(std::move(address)), owner_(owner), pool_(pool), oneway_(address_.endpoint, owner) {
  pool_.addProxy(address_.endpoint);
}

RemoteObject::~RemoteObject() {
  pool_.removeProxy(address_.endpoint);
}

status_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  if ((flags & ~kKnownTransactionFlags) != 0) {
    if (reply != nullptr)
      reply->setFailure(kBadValue);
    return kBadValue;
  }
  if ((flags & kFlagOneway) != 0) {
    const status_t status = oneway_.send(address_.handle, code, data, flags);
    if (status != kOk && reply != nullptr)
      reply->setFailure(status);
    return status;
  }
  // Two tries at most: an idle connection may have been closed by its peer (a restart, an
  // idle limit) before this call reached it, which sent nothing, so trying once more on a
  // new one is safe.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sp<Connection> connection;
    if (status_t status = pool_.take(address_.endpoint, owner_, &connection); status != kOk) {
      status = unreachableStatus(status);
      reply->setFailure(status);
      return status;
    }
    bool sent = false;
    const status_t status = connection->transact(address_.handle, code, data, flags, reply, &sent);
    pool_.giveBack(std::move(connection), status);
    if (sent)
      return status;
  }
  reply->setFailure(kDeadObject);
  return kDeadObject;
}

status_t RemoteObject::sendOneways(std::span<const OnewayCall> calls) {
  return oneway_.send(address_.handle, calls, kFlagOneway);
}

Connection::Attempt RemoteObject::tryOneway(uint32_t code, const Parcel& data) {
  return oneway_.trySend(address_.handle, code, data, kFlagOneway);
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

sp<IBinder> proxyForObject(const ObjectAddress& address, ConnectionPool& pool,
                           std::optional<uid_t> owner) {
  sp<Connection> connection;
  const status_t status = pool.take(address.endpoint, owner, &connection);
  if (status == kOk)
    pool.giveBack(std::move(connection), kOk);
  else if (status == kPermissionDenied || status == kBadValue)
    return nullptr;  // never to be reached: someone else's socket, or no endpoint at all
  return sp<RemoteObject>::make(address, pool, owner);
}

}  // namespace quenda
