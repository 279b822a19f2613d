// ConnectionPool: this process's client connections, per endpoint. A caller takes a
// connection for one transaction (an idle one, else a new one) and gives it back after the
// reply, so threads of one process call one hosting process in parallel, each on its own
// connection, and nothing waits for another caller's round trip. A connection that failed is
// not given back; a healthy one is kept idle for the next caller, up to a bound per endpoint.
//
// An endpoint where a transaction timed out is quarantined for a while: calls to it fail at
// once with kTimedOut instead of each waiting out its own limit. A process whose listener
// accepts but never answers thus costs one limit, not one per object it registered. Only
// that endpoint is quarantined: its user's other processes answer for themselves.
//
// The pool knows how many proxies name each endpoint; when the last one goes, that
// endpoint's idle connections are closed. A service whose clients hand it listeners that come
// and go thus holds descriptors only for the endpoints it still names, not one for each
// listener process that ever was (whose idle connection nothing would use again).
// Thread-safe; connecting happens outside the lock, so one slow connect holds up nobody else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "runtime/calling/connection.h"

namespace quenda {

class ConnectionPool {
 public:
  struct Options {
    // Idle connections kept per endpoint: as many as threads that commonly call one process
    // at once, so a busy client does not reconnect for every call.
    size_t max_idle_per_endpoint = 64;
    // How long an endpoint stays quarantined after a transaction to it timed out.
    std::chrono::milliseconds quarantine{10'000};
  };

  // The process-wide pool; never destroyed, so proxies may outlive main.
  static ConnectionPool& instance();

  ConnectionPool() : ConnectionPool(Options{}) {}
  explicit ConnectionPool(Options options) : options_(options) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection to endpoint for one transaction, to be given back with giveBack. kTimedOut
  // at once while endpoint is quarantined; with owner, kPermissionDenied when the endpoint's
  // listener is another user (nothing is sent to it then); otherwise a failure is
  // Connection::open's.
  [[nodiscard]] status_t take(const std::string& endpoint, std::optional<uid_t> owner,
                              sp<Connection>* connection);
  // Ends one transaction on connection: status is what it returned. A connection still whole
  // goes back to the idle ones (if there is room); a timeout quarantines its endpoint.
  void giveBack(sp<Connection> connection, status_t status);

  // A proxy to endpoint came or went (RemoteObject's lifetime). When none is left, the
  // endpoint's idle connections are closed and, unless quarantined, it is forgotten.
  void addProxy(const std::string& endpoint);
  void removeProxy(const std::string& endpoint);

  // Idle connections held, over every endpoint.
  size_t idleCount();

 private:
  using Clock = std::chrono::steady_clock;
  struct EndpointState {
    std::vector<sp<Connection>> idle;
    Clock::time_point quarantined_until{};
    size_t proxies = 0;
  };

  const Options options_;
  std::mutex mutex_;
  std::unordered_map<std::string, EndpointState> endpoints_;  // guarded by mutex_
};

}  // namespace quenda
