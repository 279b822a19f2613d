// Server: serves the objects of this process on one listening socket. One thread accepts; each
// client connection then gets its own thread that reads a transaction, runs it on the target object
// with the caller's identity set, and writes the reply, so a slow handler holds up only its own
// client. A thread whose client has gone waits a while for the next one, so that a stream of
// short-lived clients (one mardle run each) does not pay for a new thread every time. A frame that
// makes no sense closes that one connection. At most max_connections clients at once: more are
// refused by closing them. The threads hold a reference to the Server, so it lives until the last
// one ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"

namespace quenda {

// Bounds the threads (and descriptors) that clients can make a process spend.
inline constexpr size_t kMaxClientConnections = 256;
// Threads kept waiting for a next client.
inline constexpr size_t kMaxIdleThreads = 4;

class Server : public RefBase {
 public:
  struct Options {
    // The object at handle 0 (a registry serves itself there); handles from 1 are looked up
    // in the process's object directory.
    sp<IBinder> root;
    // Runs on the connection's thread once a client connection has closed.
    std::function<void(uint64_t connection)> on_disconnect;
    size_t max_connections = kMaxClientConnections;
    // How long a thread whose client has gone waits for the next one before it ends.
    std::chrono::milliseconds idle_thread_linger = std::chrono::seconds(10);
  };

  // Starts serving listener, a listening stream socket. kNoMemory when no thread starts.
  [[nodiscard]] static status_t start(UniqueFd listener, Options options, sp<Server>* server);

  // Stops accepting, closes every client connection and waits, at most grace, for the
  // handlers still running. True when every thread has ended. Idempotent.
  bool stop(std::chrono::milliseconds grace);

  size_t connectionCount();

 private:
  Server(UniqueFd listener, Options options);
  friend class sp<Server>;

  void acceptLoop();
  void admit(UniqueFd client);
  using Client = std::pair<UniqueFd, CallerIdentity>;
  // The body of a connection thread: serves first, then whichever clients are handed to it
  // while it waits idle.
  void connectionThread(Client first);
  void serveConnection(UniqueFd client, CallerIdentity caller);
  // Waits, idle, for a client admit() hands over; false when none comes.
  bool awaitNextClient(Client* next);
  // Runs one transaction frame and writes its reply; false when the connection must close.
  bool serveOne(int fd, const CallerIdentity& caller);
  void threadEnded();

  const UniqueFd listener_;
  const Options options_;
  // Read once: the environment may change while threads serve.
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::condition_variable handed_over_;
  bool stopping_ = false;                // guarded by mutex_
  size_t threads_ = 0;                   // guarded by mutex_
  std::unordered_set<int> connections_;  // guarded by mutex_; open until removed from here
  // Admitted clients waiting for an idle thread; never more than idle_. Guarded by mutex_.
  std::deque<Client> handed_;
  size_t idle_ = 0;  // guarded by mutex_
};

}  // namespace quenda
