// Keeping this process's names registered across registry restarts.
#include "runtime/calling/registration_keeper.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "base/detached_thread.h"
#include "base/no_destructor.h"
#include "base/wire_format.h"
#include "quenda/string8.h"

namespace quenda {
namespace {

// The first pause after a failed attempt; it doubles up to kLongestRetryPause.
constexpr std::chrono::milliseconds kFirstRetryPause{5};
// A name still held by our own closed connection is gone as soon as the registry has read
// that close; this bounds the rounds spent waiting for that.
constexpr int kStaleRounds = 50;

// The registry object over one held connection: every transaction goes over that connection,
// never over the pool.
class HeldRegistryBinder final : public IBinder {
 public:
  explicit HeldRegistryBinder(sp<Connection> connection) : connection_(std::move(connection)) {}

  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override {
    bool sent = false;
    return connection_->transact(wire::kRegistryHandle, code, data, flags, reply, &sent);
  }
  ObjectAddress address() override { return {connection_->endpoint(), wire::kRegistryHandle}; }

 private:
  const sp<Connection> connection_;
};

// Statuses that say the registry could not be asked, rather than what it answered.
bool isTransportFailure(status_t status) {
  return status == kDeadObject || status == kTimedOut || status == kBadParcel;
}

// Blocks until the peer of fd hangs up or the socket fails.
void waitForHangUp(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
      return;
  }
}

}  // namespace

sp<RegistrationKeeper> RegistrationKeeper::forEndpoint(const std::string& endpoint) {
  struct Keepers {
    std::mutex mutex;
    std::unordered_map<std::string, sp<RegistrationKeeper>> by_endpoint;
  };
  static NoDestructor<Keepers> keepers;
  std::lock_guard lock(keepers->mutex);
  sp<RegistrationKeeper>& keeper = keepers->by_endpoint[endpoint];
  if (keeper == nullptr)
    keeper = sp<RegistrationKeeper>::make(endpoint);
  return keeper;
}

sp<IServiceManager> RegistrationKeeper::registryLocked() {
  return serviceManagerFromBinder(sp<HeldRegistryBinder>::make(connection_));
}

status_t RegistrationKeeper::add(const String16& name, const sp<IBinder>& object,
                                 NameHolder* holder) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr || connection_->broken()) {
    if (const status_t status = reconnectLocked(); status != kOk)
      return status;
  }
  status_t status = registryLocked()->addService(name, object, holder);
  if (status == kDeadObject && connection_->broken()) {
    // The registry went away since the last registration (a restart the watcher has not
    // caught up with yet): once more, on a new connection.
    if (reconnectLocked() == kOk)
      status = registryLocked()->addService(name, object, holder);
  }
  if (status != kOk)
    return status;
  held_.put(name.view(), object);
  startWatcherLocked();
  return kOk;
}

std::vector<String16> RegistrationKeeper::heldNames() {
  std::lock_guard lock(mutex_);
  std::vector<String16> names;
  names.reserve(held_.size());
  for (size_t i = 0; i < held_.size(); ++i)
    names.push_back(String16(held_.name(i)));
  return names;
}

status_t RegistrationKeeper::reconnectLocked() {
  sp<Connection> fresh;
  if (const status_t status = Connection::open(endpoint_, std::nullopt, &fresh); status != kOk)
    return kDeadObject;
  connection_ = std::move(fresh);
  pending_.clear();
  pending_.reserve(held_.size());
  for (size_t i = 0; i < held_.size(); ++i)
    pending_.push_back({String16(held_.name(i)), held_.object(i)});
  if (restoreLocked() == Restored::kConnectionLost)
    return kDeadObject;
  return kOk;
}

RegistrationKeeper::Restored RegistrationKeeper::restoreLocked() {
  const sp<IServiceManager> registry = registryLocked();
  std::vector<Held> again;
  for (size_t i = 0; i < pending_.size(); ++i) {
    const Held& held = pending_[i];
    // Asked first, so that a name someone else registered meanwhile is never taken back.
    const sp<IBinder> holder = registry->findService(held.name);
    if (connection_->broken()) {
      again.insert(again.end(), pending_.begin() + static_cast<ptrdiff_t>(i), pending_.end());
      pending_ = std::move(again);
      return Restored::kConnectionLost;
    }
    if (holder != nullptr) {
      if (holder->address() == held.object->address()) {
        // Still ours, from the connection that closed: the registry has not read the close
        // yet. It drops the name when it does; then it is registered again.
        again.push_back(held);
      } else {
        report(held.name, "was registered by another process while the registry was away");
      }
      continue;
    }
    NameHolder taken_by;
    const status_t status = registry->addService(held.name, held.object, &taken_by);
    if (isTransportFailure(status)) {
      again.insert(again.end(), pending_.begin() + static_cast<ptrdiff_t>(i), pending_.end());
      pending_ = std::move(again);
      return Restored::kConnectionLost;
    }
    if (status == kNameTaken && taken_by.pid == ::getpid()) {
      // Our closed connection's, taken between the question above and this registration.
      again.push_back(held);
    } else if (status == kNameTaken) {
      report(held.name, "was registered by another process while the registry was away");
    } else if (status != kOk) {
      report(held.name, statusToString(status));
    }
  }
  pending_ = std::move(again);
  return pending_.empty() ? Restored::kAll : Restored::kRetryLater;
}

void RegistrationKeeper::report(const String16& name, const char* what) {
  const String8 printable = printableFromUtf16(name.view(), EscapeStyle::kQuoted);
  std::fprintf(stderr, "quenda: the name \"%s\" %s; it is no longer registered by this process\n",
               printable.c_str(), what);
  std::fflush(stderr);
  // Rare (a name lost to someone else): HeldNames renumbers everything.
  (void)held_.remove(name.view());
}

void RegistrationKeeper::startWatcherLocked() {
  if (watching_)
    return;
  sp<RegistrationKeeper> self(this);
  if (startDetachedThread([self] { self->watch(); }))
    watching_ = true;
}

void RegistrationKeeper::watch() {
  auto pause = kFirstRetryPause;
  int stale_rounds = 0;
  while (true) {
    sp<Connection> watched;
    UniqueFd handle;
    {
      std::lock_guard lock(mutex_);
      if (connection_ != nullptr && !connection_->broken() && pending_.empty()) {
        watched = connection_;
        handle = watched->watchHandle();
      }
    }
    if (handle.valid()) {
      waitForHangUp(handle.get());
      std::lock_guard lock(mutex_);
      // A registration may have replaced the connection meanwhile; only the one that hung up
      // is given up.
      if (connection_ == watched)
        connection_ = nullptr;
      pause = kFirstRetryPause;
      stale_rounds = 0;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      Restored restored = Restored::kConnectionLost;
      if (connection_ == nullptr || connection_->broken()) {
        if (reconnectLocked() == kOk)
          restored = pending_.empty() ? Restored::kAll : Restored::kRetryLater;
      } else {
        restored = restoreLocked();
      }
      if (restored == Restored::kRetryLater && ++stale_rounds >= kStaleRounds) {
        for (const Held& held : std::vector<Held>(pending_))
          report(held.name, "stayed registered to a connection that closed");
        pending_.clear();
        restored = Restored::kAll;
      }
      if (restored == Restored::kAll) {
        pause = kFirstRetryPause;
        stale_rounds = 0;
        continue;
      }
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestRetryPause);
  }
}

}  // namespace quenda
