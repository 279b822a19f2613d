// The per-endpoint pool of client connections.
#include "runtime/calling/connection_pool.h"

#include <utility>

#include "base/no_destructor.h"

namespace quenda {

ConnectionPool& ConnectionPool::instance() {
  static NoDestructor<ConnectionPool> pool;
  return *pool;
}

status_t ConnectionPool::take(const std::string& endpoint, std::optional<uid_t> owner,
                              sp<Connection>* connection) {
  {
    std::lock_guard lock(mutex_);
    const auto found = endpoints_.find(endpoint);
    if (found != endpoints_.end()) {
      EndpointState& state = found->second;
      if (Clock::now() < state.quarantined_until)
        return kTimedOut;
      // Most recently used first: the one least likely to have been closed meanwhile.
      while (!state.idle.empty()) {
        sp<Connection> idle = std::move(state.idle.back());
        state.idle.pop_back();
        if (idle->broken())
          continue;
        if (owner.has_value() && idle->peerUid() != *owner) {
          state.idle.push_back(std::move(idle));
          return kPermissionDenied;
        }
        *connection = std::move(idle);
        return kOk;
      }
    }
  }
  const status_t status = Connection::open(endpoint, owner, connection);
  if (status == kTimedOut) {
    // Its listener's queue stayed full: nobody accepts there, and the next caller would wait
    // just as long.
    std::lock_guard lock(mutex_);
    endpoints_[endpoint].quarantined_until = Clock::now() + options_.quarantine;
  }
  return status;
}

void ConnectionPool::giveBack(sp<Connection> connection, status_t status) {
  if (connection == nullptr)
    return;
  std::lock_guard lock(mutex_);
  const std::string& endpoint = connection->endpoint();
  // A broken connection that timed out had no reply in time (a timeout the object itself
  // returned leaves the connection whole, and says nothing about the endpoint).
  if (status == kTimedOut && connection->broken()) {
    endpoints_[endpoint].quarantined_until = Clock::now() + options_.quarantine;
    return;
  }
  const auto found = endpoints_.find(endpoint);
  if (connection->broken()) {
    // An endpoint with nothing left to remember is forgotten, so the map holds only the
    // endpoints in use.
    if (found != endpoints_.end() && found->second.idle.empty() && found->second.proxies == 0 &&
        Clock::now() >= found->second.quarantined_until) {
      endpoints_.erase(found);
    }
    return;
  }
  EndpointState& state = found != endpoints_.end() ? found->second : endpoints_[endpoint];
  if (state.idle.size() < options_.max_idle_per_endpoint)
    state.idle.push_back(std::move(connection));
}

void ConnectionPool::addProxy(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  ++endpoints_[endpoint].proxies;
}

void ConnectionPool::removeProxy(const std::string& endpoint) {
  std::vector<sp<Connection>> closing;  // closed outside the lock
  std::lock_guard lock(mutex_);
  const auto found = endpoints_.find(endpoint);
  if (found == endpoints_.end() || found->second.proxies == 0)
    return;
  EndpointState& state = found->second;
  if (--state.proxies != 0)
    return;
  closing.swap(state.idle);
  if (Clock::now() >= state.quarantined_until)
    endpoints_.erase(found);
}

size_t ConnectionPool::idleCount() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [endpoint, state] : endpoints_)
    count += state.idle.size();
  return count;
}

}  // namespace quenda
