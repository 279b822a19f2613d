// RegistrationKeeper: the names this process registered at one registry, and the one
// connection that holds them. The registry forgets a connection's names when it closes, so
// registrations never travel over the pool's short-lived connections.
//
// When the registry goes away (it ended, was killed, restarted), a watcher thread sees the
// connection hang up, reconnects with a bounded back-off and registers every held name again,
// with no code in the service. A name that another process took in between is not fought
// over: it is reported on standard error and given up. The watcher starts with the first
// registration, so a process that only calls others starts no thread. Thread-safe; keepers
// are never destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/service_manager.h"
#include "quenda/status.h"
#include "quenda/string16.h"
#include "runtime/calling/connection.h"
#include "runtime/calling/held_names.h"

namespace quenda {

class RegistrationKeeper : public RefBase {
 public:
  // The longest wait between two attempts to reach a registry that went away: a new one is
  // found at most this long after it listens.
  static constexpr std::chrono::milliseconds kLongestRetryPause{100};

  // The keeper for the registry at endpoint, made on first use.
  static sp<RegistrationKeeper> forEndpoint(const std::string& endpoint);

  // Registers object under name over the held connection (opening it, and restoring the
  // held names on it, when there is none) and remembers it on success. The status is the
  // registry's (kNameTaken with the holder in *holder, when holder is not null), or the
  // transport's.
  [[nodiscard]] status_t add(const String16& name, const sp<IBinder>& object, NameHolder* holder);

  // The names held now, in the order they were first registered.
  std::vector<String16> heldNames();

 private:
  explicit RegistrationKeeper(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  friend class sp<RegistrationKeeper>;

  struct Held {
    String16 name;
    sp<IBinder> object;
  };
  enum class Restored { kAll, kRetryLater, kConnectionLost };

  // REQUIRES: mutex_ held. Opens a new connection and restores the held names on it.
  status_t reconnectLocked();
  // REQUIRES: mutex_ held. Registers the names of pending_ again on connection_.
  Restored restoreLocked();
  // REQUIRES: mutex_ held.
  sp<IServiceManager> registryLocked();
  void startWatcherLocked();
  // The watcher's body: waits for the held connection to hang up, then reconnects.
  void watch();
  void report(const String16& name, const char* what);

  const std::string endpoint_;
  std::mutex mutex_;
  sp<Connection> connection_;  // guarded by mutex_; null or broken when the registry is away
  HeldNames held_;             // guarded by mutex_; registered on connection_ (or due again)
  // Held names still to register on connection_ after a reconnect (a copy made only then).
  // Guarded by mutex_.
  std::vector<Held> pending_;
  bool watching_ = false;  // guarded by mutex_
};

}  // namespace quenda
