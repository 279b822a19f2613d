// Server: serves the objects of this process on one listening socket, with the one serving
// stack (ServingCore): a thread runs the event loop that accepts clients and reads their
// frames, and handlers run on a bounded pool of workers, at most half of them for one object,
// so a handler that never returns holds one worker and the process's other objects stay
// callable. The threads hold a reference to the Server, so it lives until the last one ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "runtime/serving/event_loop.h"
#include "runtime/serving/serving_core.h"
#include "runtime/serving/worker_pool.h"

namespace quenda {

// Workers that run handlers in one serving process, and how many one object may hold: half,
// so a hanging object leaves the others the rest.
inline constexpr size_t kServingWorkers = 16;
inline constexpr size_t kWorkersPerObject = kServingWorkers / 2;

class Server : public RefBase {
 public:
  struct Options {
    // The object at handle 0 (a registry serves itself there); handles from 1 are looked up
    // in the process's object directory.
    sp<IBinder> root;
    // Runs on the loop thread once a client connection has closed.
    std::function<void(uint64_t connection)> on_disconnect;
    // Clients served at once; past it they wait in the listener's queue. Without a bound set
    // here, the descriptor limit bounds them.
    size_t max_connections = std::numeric_limits<size_t>::max();
    WorkerPool::Limits workers{kServingWorkers, kWorkersPerObject};
  };

  // Starts serving listener, a listening stream socket. Raises the soft descriptor limit to
  // the hard one first, so that every client a process can hold is accepted. kNoMemory when
  // no thread starts.
  [[nodiscard]] static status_t start(UniqueFd listener, Options options, sp<Server>* server);

  // Stops accepting, closes every client connection and waits, at most grace, for the
  // handlers still running. True when every thread has ended. Idempotent.
  bool stop(std::chrono::milliseconds grace);

  size_t connectionCount() const;

 private:
  explicit Server(Options options);
  friend class sp<Server>;

  void runLoop();

  const Options options_;
  WorkerPool pool_;
  EventLoop loop_;
  std::unique_ptr<ServingCore> core_;
  UniqueFd wake_;  // an eventfd that tells the loop to stop
  std::mutex mutex_;
  std::condition_variable ended_;
  bool stopping_ = false;      // guarded by mutex_
  bool loop_running_ = false;  // guarded by mutex_
};

// Raises the soft limit on open descriptors to the hard limit.
void raiseDescriptorLimit();

}  // namespace quenda
