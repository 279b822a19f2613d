// CallbackSet: a service's listeners, the objects its clients handed it to be told of changes.
// It keeps a proxy for each, sends one one-way call to all of them, and forgets one when its
// process goes (a death notice), when a call to it fails, or when it falls behind.
//
// Sending never waits for a listener: each listener has a queue of calls of its own, at most
// Options::max_pending long, drained in order by a thread of its own (a listener costs one
// thread and its connections), which writes all the calls queued for a listener in another
// process together. A call to such a listener that has read all it was sent, and whose queue
// is empty, is written by send() itself where the socket takes it at once (never waiting),
// so that it arrives without a thread hand-over. A listener that is slow or stopped only
// fills its own queue; a call that finds the queue full drops that listener and counts it
// (dropped()). A sender
// thread that is inside a call when its listener is dropped ends once that call is over (at
// most the transaction limit). Thread-safe; handlers may add, remove and send at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "quenda/death_notice.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/status.h"

namespace quenda {

class CallbackSet {
 public:
  struct Options {
    // Calls waiting for one listener; the next call past them drops the listener.
    size_t max_pending = 256;
    // Listeners held at once; add() refuses more with kNoMemory.
    size_t max_listeners = 1024;
  };

  CallbackSet() : CallbackSet(Options{}) {}
  explicit CallbackSet(Options options);
  CallbackSet(const CallbackSet&) = delete;
  CallbackSet& operator=(const CallbackSet&) = delete;
  // Forgets every listener; calls still queued are not sent.
  ~CallbackSet();

  // Adds listener, once (adding one that is there already changes nothing). kOk; kBadValue for
  // a null one; kNoMemory when max_listeners are held or no thread can be had; kDeadObject
  // when its process is gone already; otherwise why its death notice could not be asked for.
  // A listener in this process is called as it is, and needs no notice.
  [[nodiscard]] status_t add(const sp<IBinder>& listener);
  // Forgets listener (the same object: the same address). False when it was not held.
  bool remove(const sp<IBinder>& listener);

  // Queues the one-way transaction code with data (a copy, shared by every listener) for
  // every listener, and returns at once.
  void send(uint32_t code, const Parcel& data);

  size_t size() const;
  // Listeners dropped because they fell behind (a failed call, like a death, only forgets).
  uint64_t dropped() const;

 private:
  struct State;
  // Ends the death notices of listeners that are gone, outside the state's lock (a notice's
  // cancel waits for its callback, which takes that lock).
  void endNoticesOfGone();

  std::shared_ptr<State> state_;
  std::mutex notices_mutex_;
  std::map<uint64_t, DeathNotice> notices_;  // guarded by notices_mutex_
};

}  // namespace quenda
