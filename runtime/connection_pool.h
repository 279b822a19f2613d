// ConnectionPool: at most one open client connection per endpoint, shared by every proxy for
// objects of that hosting process. A broken connection is forgotten, so the next call
// connects afresh. Thread-safe; connecting happens outside the lock, so one slow connect
// does not hold up calls to other processes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "runtime/connection.h"

namespace quenda {

class ConnectionPool {
 public:
  // The process-wide pool; never destroyed, so proxies may outlive main.
  static ConnectionPool& instance();

  ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The pooled connection to endpoint, opening one when there is none or it broke. The
  // failure is Connection::open's; with owner, kPermissionDenied when the endpoint's
  // listener is another user (nothing is sent to it then).
  [[nodiscard]] status_t get(const std::string& endpoint, std::optional<uid_t> owner,
                             sp<Connection>* connection);
  [[nodiscard]] status_t get(const std::string& endpoint, sp<Connection>* connection) {
    return get(endpoint, std::nullopt, connection);
  }
  // Forgets connection if it is the one pooled for its endpoint.
  void drop(const sp<Connection>& connection);
  size_t size();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, sp<Connection>> connections_;
};

}  // namespace quenda
