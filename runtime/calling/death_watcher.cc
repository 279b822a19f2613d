// DeathWatcher: the connection is never written to, so anything it reports (end of file, a
// hang-up, an error, or data a process would never send unasked) means the process is gone
// or no longer serves this connection: the notice runs. The poll set is built again after
// every change; with few notices per process that costs nothing worth keeping one for.
#include "runtime/calling/death_watcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "base/detached_thread.h"
#include "base/no_destructor.h"

namespace quenda {

DeathWatcher& DeathWatcher::instance() {
  static NoDestructor<DeathWatcher> watcher;
  return *watcher;
}

status_t DeathWatcher::watch(UniqueFd connection, std::function<void()> on_death, uint64_t* id) {
  std::lock_guard lock(mutex_);
  if (const status_t status = startLocked(); status != kOk)
    return status;
  *id = next_id_++;
  watches_.emplace(*id, Watch{std::move(connection), std::move(on_death)});
  wake();
  return kOk;
}

void DeathWatcher::cancel(uint64_t id) {
  std::unique_lock lock(mutex_);
  if (watches_.erase(id) > 0) {
    wake();
    return;
  }
  // A notice cancelled from inside itself cannot wait for itself.
  if (std::this_thread::get_id() != thread_)
    finished_.wait(lock, [&] { return running_ != id; });
}

bool DeathWatcher::pending(uint64_t id) {
  std::lock_guard lock(mutex_);
  return watches_.contains(id);
}

status_t DeathWatcher::startLocked() {
  if (wakeup_.valid())
    return kOk;
  UniqueFd wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeup.valid())
    return kNoMemory;
  wakeup_ = std::move(wakeup);
  if (!startDetachedThread([this] { run(); })) {
    wakeup_.reset();
    return kNoMemory;
  }
  return kOk;
}

void DeathWatcher::wake() {
  const uint64_t one = 1;
  const ssize_t written = ::write(wakeup_.get(), &one, sizeof(one));
  static_cast<void>(written);  // a full counter wakes the thread as well
}

void DeathWatcher::run() {
  std::vector<pollfd> polled;
  std::vector<uint64_t> ids;
  std::unique_lock lock(mutex_);
  thread_ = std::this_thread::get_id();
  while (true) {
    polled.assign(1, pollfd{wakeup_.get(), POLLIN, 0});
    ids.assign(1, 0);
    for (const auto& [id, watch] : watches_) {
      polled.push_back(pollfd{watch.connection.get(), POLLIN | POLLRDHUP, 0});
      ids.push_back(id);
    }
    lock.unlock();
    int ready;
    do {
      ready = ::poll(polled.data(), polled.size(), -1);
    } while (ready < 0 && errno == EINTR);
    if ((polled[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      const ssize_t drained = ::read(wakeup_.get(), &count, sizeof(count));
      static_cast<void>(drained);
    }
    lock.lock();
    for (size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0)
        continue;
      const auto found = watches_.find(ids[i]);
      if (found == watches_.end())
        continue;  // cancelled meanwhile
      std::function<void()> on_death = std::move(found->second.on_death);
      watches_.erase(found);  // closes the connection
      running_ = ids[i];
      lock.unlock();
      if (on_death)
        on_death();
      lock.lock();
      running_ = 0;
      finished_.notify_all();
    }
  }
}

}  // namespace quenda
