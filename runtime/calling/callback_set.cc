// The listeners of a service: a queue and a sender thread for each, a death notice for each.
#include "quenda/callback_set.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <utility>
#include <vector>

#include "base/detached_thread.h"
#include "runtime/calling/remote_object.h"

namespace quenda {

namespace {

struct Call {
  uint32_t code;
  Parcel data;
};

// The most queued calls a listener's thread takes to write together: what a burst shares
// one write with, and what the thread's lists grow to at most.
constexpr size_t kMostCallsTaken = 1024;

}  // namespace

// Lock order: notices_mutex_, then State::mutex. A notice's callback takes State::mutex only,
// so a notice is cancelled (which waits for its callback) with State::mutex let go.
//
// Shared with the sender threads and the death notices' callbacks, which may outlive the set.
struct CallbackSet::State {
  struct Listener {
    sp<IBinder> object;
    RemoteObject* remote = nullptr;  // the object, when it is a proxy of this runtime's
    std::deque<std::shared_ptr<const Call>> pending;  // guarded by State::mutex
    // Someone sends to it: its thread, or send() trying one call at once.
    bool busy = false;  // guarded by State::mutex
    // Calls taken by whoever sends, still counted against the bound.
    size_t in_flight = 0;  // guarded by State::mutex
    // A call send() began left the rest of its frame for the thread to write.
    bool unfinished = false;  // guarded by State::mutex
    bool gone = false;        // guarded by State::mutex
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
  // fails. A proxy's thread takes every call queued and writes them together: a burst costs
  // one write (and one wake-up of the listener) rather than one per call.
  void drain(uint64_t id, const std::shared_ptr<Listener>& listener) {
    IBinder& object = *listener->object;
    const bool local = object.localObject() != nullptr;
    std::vector<std::shared_ptr<const Call>> taken;
    std::vector<OnewayCall> calls;
    std::unique_lock lock(mutex);
    while (true) {
      listener->wake.wait(lock, [&] {
        return listener->gone ||
               (!listener->busy && (!listener->pending.empty() || listener->unfinished));
      });
      if (listener->gone)
        return;
      const size_t most =
          listener->remote != nullptr ? std::min(listener->pending.size(), kMostCallsTaken) : 1;
      for (size_t i = 0; i < most; ++i) {
        taken.push_back(std::move(listener->pending.front()));
        listener->pending.pop_front();
      }
      listener->busy = true;
      listener->unfinished = false;
      listener->in_flight = taken.size();
      lock.unlock();
      status_t status = kOk;
      if (listener->remote != nullptr) {
        calls.clear();
        for (const std::shared_ptr<const Call>& call : taken)
          calls.push_back({call->code, &call->data});
        // With no calls, this finishes what send() left unfinished.
        status = listener->remote->sendOneways(calls);
      } else {
        // A local object reads the parcel in place, so it gets a copy of its own; another
        // only sends the bytes, which every listener may share.
        const Call& call = *taken.front();
        status = local ? object.sendTransaction(call.code, Parcel(call.data), nullptr, kFlagOneway)
                       : object.sendTransaction(call.code, call.data, nullptr, kFlagOneway);
      }
      taken.clear();
      lock.lock();
      listener->busy = false;
      listener->in_flight = 0;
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
  if (listener->localObject() == nullptr)
    entry->remote = dynamic_cast<RemoteObject*>(listener.get());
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
  // Listeners that have read all they were sent are written to from here, at once: an event
  // then reaches an idle listener without waking its thread first. The others (and each one
  // this write does not take) get the call queued, for their threads' next write of many.
  std::vector<std::shared_ptr<State::Listener>> direct;
  {
    std::lock_guard lock(state_->mutex);
    std::vector<uint64_t> behind;
    for (const auto& [id, listener] : state_->listeners) {
      if (listener->pending.size() + listener->in_flight >= state_->options.max_pending) {
        behind.push_back(id);
        continue;
      }
      if (listener->remote != nullptr && !listener->busy && listener->pending.empty() &&
          !listener->unfinished) {
        listener->busy = true;
        listener->in_flight = 1;
        direct.push_back(listener);
        continue;
      }
      listener->pending.push_back(call);
      // A thread that is sending looks at its queue again before it waits.
      if (!listener->busy)
        listener->wake.notify_one();
    }
    for (const uint64_t id : behind)
      state_->forgetLocked(id, true);
  }
  if (!direct.empty()) {
    std::vector<Connection::Attempt> attempts;
    attempts.reserve(direct.size());
    for (const std::shared_ptr<State::Listener>& listener : direct)
      attempts.push_back(listener->remote->tryOneway(code, call->data));
    std::lock_guard lock(state_->mutex);
    for (size_t i = 0; i < direct.size(); ++i) {
      State::Listener& listener = *direct[i];
      listener.busy = false;
      listener.in_flight = 0;
      if (listener.gone)
        continue;
      if (attempts[i] == Connection::Attempt::kUnfinished)
        listener.unfinished = true;
      else if (attempts[i] == Connection::Attempt::kNotTaken)
        listener.pending.push_front(call);  // ahead of any queued meanwhile
      if (!listener.pending.empty() || listener.unfinished)
        listener.wake.notify_one();
    }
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
