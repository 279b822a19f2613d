// The listeners of a service: a queue and a sender thread for each, a death notice for each.
#include "quenda/callback_set.h"

#include <condition_variable>
#include <deque>
#include <utility>
#include <vector>

#include "base/detached_thread.h"

namespace quenda {

namespace {

struct Call {
  uint32_t code;
  Parcel data;
};

}  // namespace

// Lock order: notices_mutex_, then State::mutex. A notice's callback takes State::mutex only,
// so a notice is cancelled (which waits for its callback) with State::mutex let go.
//
// Shared with the sender threads and the death notices' callbacks, which may outlive the set.
struct CallbackSet::State {
  struct Listener {
    sp<IBinder> object;
    std::deque<std::shared_ptr<const Call>> pending;  // guarded by State::mutex
    bool gone = false;                                // guarded by State::mutex
    std::condition_variable wake;
  };

  explicit State(Options set_options) : options(set_options) {}

  // REQUIRES: mutex held. Forgets the listener with id; its thread ends when it sees that.
  void forgetLocked(uint64_t id, bool count_as_dropped) {
    const auto found = listeners.find(id);
    if (found == listeners.end())
      return;
    found->second->gone = true;
    found->second->pending.clear();
    found->second->wake.notify_one();
    listeners.erase(found);
    gone_ids.push_back(id);
    if (count_as_dropped)
      ++dropped;
  }

  // A listener's thread: its calls in order, one at a time, until it is forgotten or a call
  // fails.
  void drain(uint64_t id, const std::shared_ptr<Listener>& listener) {
    const bool local = listener->object->localObject() != nullptr;
    std::unique_lock lock(mutex);
    while (true) {
      listener->wake.wait(lock, [&] { return listener->gone || !listener->pending.empty(); });
      if (listener->gone)
        return;
      const std::shared_ptr<const Call> call = std::move(listener->pending.front());
      listener->pending.pop_front();
      lock.unlock();
      // A local object reads the parcel in place, so it gets a copy of its own; a remote one
      // only sends the bytes, which every listener may share.
      const status_t status =
          local ? listener->object->sendTransaction(call->code, Parcel(call->data), nullptr,
                                                    kFlagOneway)
                : listener->object->sendTransaction(call->code, call->data, nullptr, kFlagOneway);
      lock.lock();
      if (status != kOk) {
        forgetLocked(id, false);
        return;
      }
    }
  }

  const Options options;
  mutable std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<Listener>> listeners;  // guarded by mutex
  std::vector<uint64_t> gone_ids;  // forgotten, their notices not ended yet; guarded by mutex
  uint64_t next_id = 1;            // guarded by mutex
  uint64_t dropped = 0;            // guarded by mutex
};

CallbackSet::CallbackSet(Options options) : state_(std::make_shared<State>(options)) {}

CallbackSet::~CallbackSet() {
  {
    std::lock_guard lock(state_->mutex);
    while (!state_->listeners.empty())
      state_->forgetLocked(state_->listeners.begin()->first, false);
  }
  std::lock_guard lock(notices_mutex_);
  notices_.clear();
}

status_t CallbackSet::add(const sp<IBinder>& listener) {
  if (listener == nullptr)
    return kBadValue;
  endNoticesOfGone();
  const ObjectAddress address = listener->address();
  // Held until the notice is kept, so that a notice that comes at once finds it to end.
  std::lock_guard notices_lock(notices_mutex_);
  auto entry = std::make_shared<State::Listener>();
  entry->object = listener;
  uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [held_id, held] : state_->listeners)
      if (held->object == listener || held->object->address() == address)
        return kOk;
    if (state_->listeners.size() >= state_->options.max_listeners)
      return kNoMemory;
    id = state_->next_id++;
    state_->listeners.emplace(id, entry);
  }
  const std::weak_ptr<State> weak = state_;
  DeathNotice notice;
  status_t status = listener->localObject() != nullptr
                        ? kOk
                        : requestDeathNotice(
                              listener,
                              [weak, id] {
                                if (const std::shared_ptr<State> state = weak.lock()) {
                                  std::lock_guard lock(state->mutex);
                                  state->forgetLocked(id, false);
                                }
                              },
                              &notice);
  if (status == kOk) {
    const std::shared_ptr<State> state = state_;
    status = startDetachedThread([state, id, entry] { state->drain(id, entry); }) ? kOk : kNoMemory;
  }
  if (status != kOk) {
    {
      std::lock_guard lock(state_->mutex);
      state_->forgetLocked(id, false);
    }
    notice.cancel();
    return status;
  }
  notices_.emplace(id, std::move(notice));
  return kOk;
}

bool CallbackSet::remove(const sp<IBinder>& listener) {
  if (listener == nullptr)
    return false;
  const ObjectAddress address = listener->address();
  bool found = false;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, held] : state_->listeners) {
      if (held->object == listener || held->object->address() == address) {
        state_->forgetLocked(id, false);
        found = true;
        break;
      }
    }
  }
  endNoticesOfGone();
  return found;
}

void CallbackSet::send(uint32_t code, const Parcel& data) {
  const auto call = std::make_shared<const Call>(Call{code, data});
  {
    std::lock_guard lock(state_->mutex);
    std::vector<uint64_t> behind;
    for (const auto& [id, listener] : state_->listeners) {
      if (listener->pending.size() >= state_->options.max_pending) {
        behind.push_back(id);
        continue;
      }
      listener->pending.push_back(call);
      listener->wake.notify_one();
    }
    for (const uint64_t id : behind)
      state_->forgetLocked(id, true);
  }
  endNoticesOfGone();
}

size_t CallbackSet::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->listeners.size();
}

uint64_t CallbackSet::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void CallbackSet::endNoticesOfGone() {
  std::vector<DeathNotice> ending;  // cancelled as they are destroyed, after the lock is let go
  // An add() holds the lock while it asks for a notice, which may take a connect's time: the
  // notices of the gone wait for a later call rather than make send() wait.
  std::unique_lock notices_lock(notices_mutex_, std::try_to_lock);
  if (!notices_lock.owns_lock())
    return;
  std::vector<uint64_t> gone;
  {
    std::lock_guard lock(state_->mutex);
    gone.swap(state_->gone_ids);
  }
  for (const uint64_t id : gone) {
    const auto found = notices_.find(id);
    if (found != notices_.end()) {
      ending.push_back(std::move(found->second));
      notices_.erase(found);
    }
  }
}

}  // namespace quenda
