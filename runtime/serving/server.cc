// Server: the serving stack on a thread of its own. stop() wakes the loop through an eventfd;
// the loop then closes every connection and ends, and the workers are given the rest of the
// grace period for the handlers still running.
#include "runtime/serving/server.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "base/descriptor_limit.h"
#include "base/detached_thread.h"
#include "quenda/transaction_limit.h"

namespace quenda {

Server::Server(Options options) : options_(std::move(options)), pool_(options_.workers) {}

status_t Server::start(UniqueFd listener, Options options, sp<Server>* server) {
  raiseDescriptorLimit();
  sp<Server> made = sp<Server>::make(std::move(options));
  if (status_t status = made->loop_.init(); status != kOk)
    return status;
  made->wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!made->wake_.valid())
    return -errno;

  ServingCore::Options core;
  core.root = made->options_.root;
  core.pool = &made->pool_;
  core.max_connections = made->options_.max_connections;
  // A frame, once begun, must arrive whole within the time a client waits for its answer.
  core.partial_frame_limit = transactionTimeLimitInEffect();
  if (made->options_.on_disconnect) {
    core.on_disconnect = [notify = made->options_.on_disconnect](const CallerIdentity& peer) {
      notify(peer.connection);
    };
  }
  made->core_ = std::make_unique<ServingCore>(made->loop_, std::move(core));
  if (status_t status = made->core_->start(std::move(listener)); status != kOk)
    return status;
  Server* raw = made.get();
  if (status_t status = made->loop_.add(made->wake_.get(), EPOLLIN,
                                        [raw](uint32_t) {
                                          raw->core_->shutdown();
                                          raw->loop_.stop();
                                        });
      status != kOk) {
    return status;
  }
  {
    std::lock_guard lock(made->mutex_);
    made->loop_running_ = true;
  }
  if (!startDetachedThread([made] { made->runLoop(); })) {
    std::lock_guard lock(made->mutex_);
    made->loop_running_ = false;
    return kNoMemory;
  }
  *server = std::move(made);
  return kOk;
}

void Server::runLoop() {
  (void)loop_.run();
  // The loop ended (stop, or a failed wait): nothing serves the connections any more.
  core_->shutdown();
  std::lock_guard lock(mutex_);
  loop_running_ = false;
  ended_.notify_all();
}

bool Server::stop(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof(one));
    }
    if (!ended_.wait_until(lock, deadline, [this] { return !loop_running_; }))
      return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return pool_.stop(std::max(left, std::chrono::milliseconds(0)));
}

size_t Server::connectionCount() const {
  return core_->connectionCount();
}

}  // namespace quenda
