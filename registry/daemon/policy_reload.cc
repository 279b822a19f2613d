// The reading thread owns nothing of the daemon's: it shares only the result slot and the
// eventfd, kept alive by its own reference, and every asynchronous signal is blocked in it.
#include "registry/daemon/policy_reload.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "base/detached_thread.h"

namespace quenda {

PolicyReload::PolicyReload(std::string path, const AccountLookup& accounts)
    : path_(std::move(path)), accounts_(accounts) {}

status_t PolicyReload::init() {
  shared_->event = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return shared_->event.valid() ? kOk : -errno;
}

int PolicyReload::fd() const {
  return shared_->event.get();
}

status_t PolicyReload::request() {
  if (reading_) {
    again_ = true;
    return kOk;
  }
  return start();
}

std::optional<PolicyReload::Result> PolicyReload::take() {
  uint64_t count = 0;
  // Drains the wake-up; an empty counter (EAGAIN) changes nothing, the result below decides.
  const ssize_t drained = ::read(shared_->event.get(), &count, sizeof(count));
  (void)drained;
  std::optional<Result> result;
  {
    std::lock_guard lock(shared_->mutex);
    result.swap(shared_->result);
  }
  if (!result.has_value())
    return result;
  reading_ = false;
  if (again_) {
    again_ = false;
    if (const status_t status = start(); status != kOk) {
      result->status = status;
      result->error = path_ + ": cannot start reading it again";
    }
  }
  return result;
}

status_t PolicyReload::start() {
  const AccountLookup& accounts = accounts_;
  const bool started = startDetachedThread([shared = shared_, path = path_, &accounts] {
    Result result;
    result.status = RegistrationPolicy::load(path, accounts, &result.policy, &result.error);
    {
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
    }
    const uint64_t one = 1;
    // Cannot fail short of a full counter, which would already wake the loop.
    const ssize_t woken = ::write(shared->event.get(), &one, sizeof(one));
    (void)woken;
  });
  reading_ = started;
  return started ? kOk : kNoMemory;
}

}  // namespace quenda
