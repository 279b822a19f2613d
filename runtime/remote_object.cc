// Proxies for objects in other processes.
#include "runtime/remote_object.h"

#include <utility>

namespace quenda {

RemoteObject::RemoteObject(ObjectAddress address, sp<Connection> connection, ConnectionPool& pool,
                           std::optional<uid_t> owner)
    : address_(std::move(address)),
      owner_(owner),
      pool_(pool),
      connection_(std::move(connection)) {}

status_t RemoteObject::currentConnection(sp<Connection>* connection) {
  std::lock_guard lock(mutex_);
  if (connection_->broken()) {
    sp<Connection> fresh;
    if (pool_.get(address_.endpoint, owner_, &fresh) != kOk)
      return kDeadObject;
    connection_ = fresh;
  }
  *connection = connection_;
  return kOk;
}

status_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  // Two tries at most: the first connection may have broken under another thread before this
  // call reached it, which sent nothing, so trying once more on a new one is safe.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sp<Connection> connection;
    if (status_t status = currentConnection(&connection); status != kOk) {
      reply->setFailure(status);
      return status;
    }
    bool sent = false;
    const status_t status = connection->transact(address_.handle, code, data, flags, reply, &sent);
    if (connection->broken())
      pool_.drop(connection);
    if (sent)
      return status;
  }
  reply->setFailure(kDeadObject);
  return kDeadObject;
}

sp<IBinder> connectToObject(const ObjectAddress& address, ConnectionPool& pool,
                            std::optional<uid_t> owner) {
  sp<Connection> connection;
  if (pool.get(address.endpoint, owner, &connection) != kOk)
    return nullptr;
  return sp<RemoteObject>::make(address, std::move(connection), pool, owner);
}

}  // namespace quenda
