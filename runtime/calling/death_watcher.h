// DeathWatcher: the process's one thread for death notices (quenda/death_notice.h). It polls
// an idle connection to each watched process and an eventfd that tells it the set changed;
// a connection that hangs up runs its notice once. Process-wide, never destroyed (the thread
// may still poll while the process exits). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/unique_fd.h"
#include "quenda/status.h"

namespace quenda {

class DeathWatcher {
 public:
  static DeathWatcher& instance();

  // Watches connection (a connected socket to the process) and gives the notice's id;
  // kNoMemory when the thread or its eventfd cannot be had.
  [[nodiscard]] status_t watch(UniqueFd connection, std::function<void()> on_death, uint64_t* id);
  // Forgets id; waits while its notice runs on another thread.
  void cancel(uint64_t id);
  bool pending(uint64_t id);

 private:
  struct Watch {
    UniqueFd connection;
    std::function<void()> on_death;
  };

  // REQUIRES: mutex_ held.
  [[nodiscard]] status_t startLocked();
  void wake();
  void run();

  std::mutex mutex_;
  std::condition_variable finished_;             // a notice finished running
  std::unordered_map<uint64_t, Watch> watches_;  // guarded by mutex_
  uint64_t next_id_ = 1;                         // guarded by mutex_
  uint64_t running_ = 0;                         // guarded by mutex_: the notice running now
  std::thread::id thread_;                       // guarded by mutex_
  UniqueFd wakeup_;                              // set once, under mutex_
};

}  // namespace quenda
