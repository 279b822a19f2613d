// The per-endpoint pool of client connections.
#include "runtime/connection_pool.h"

#include "base/no_destructor.h"

namespace quenda {

// Keeps at most one shared connection per endpoint. get looks the endpoint up under the lock and
// opens a new connection outside it when none is pooled or the pooled one is broken. It then
// relocks and stores the new one unless another thread stored a live one first. drop removes a
// connection only while it is still the pooled one, so a late drop cannot evict a fresh
// replacement.
ConnectionPool& ConnectionPool::instance() {
  static NoDestructor<ConnectionPool> pool;
  return *pool;
}

status_t ConnectionPool::get(const std::string& endpoint, std::optional<uid_t> owner,
                             sp<Connection>* connection) {
  {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(endpoint);
    if (found != connections_.end() && !found->second->broken()) {
      if (owner.has_value() && found->second->peerUid() != *owner)
        return kPermissionDenied;
      *connection = found->second;
      return kOk;
    }
  }
  sp<Connection> opened;
  if (status_t status = Connection::open(endpoint, owner, &opened); status != kOk)
    return status;
  std::lock_guard lock(mutex_);
  sp<Connection>& slot = connections_[endpoint];
  // Another thread may have connected meanwhile; keep one connection per endpoint.
  if (!slot || slot->broken())
    slot = opened;
  // The owner is checked against the slot rather than the connection just opened, because a racing
  // thread's connection may have won the slot.
  if (owner.has_value() && slot->peerUid() != *owner)
    return kPermissionDenied;
  *connection = slot;
  return kOk;
}

void ConnectionPool::drop(const sp<Connection>& connection) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(connection->endpoint());
  if (found != connections_.end() && found->second == connection)
    connections_.erase(found);
}

size_t ConnectionPool::size() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace quenda
