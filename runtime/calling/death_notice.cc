// requestDeathNotice: one idle connection to the object's endpoint, handed to the process's
// DeathWatcher. Nothing is ever sent on it, so the process serving there only holds an idle
// connection (its descriptor) for each notice.
#include "quenda/death_notice.h"

#include <errno.h>

#include <utility>

#include "runtime/calling/connection.h"
#include "runtime/calling/death_watcher.h"
#include "runtime/io/unix_socket.h"

namespace quenda {

DeathNotice::DeathNotice(DeathNotice&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

DeathNotice& DeathNotice::operator=(DeathNotice&& other) noexcept {
  if (this != &other) {
    cancel();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

DeathNotice::~DeathNotice() {
  cancel();
}

void DeathNotice::cancel() {
  if (id_ != 0)
    DeathWatcher::instance().cancel(std::exchange(id_, 0));
}

bool DeathNotice::pending() const {
  return id_ != 0 && DeathWatcher::instance().pending(id_);
}

status_t requestDeathNotice(const sp<IBinder>& object, std::function<void()> on_death,
                            DeathNotice* notice) {
  if (object == nullptr)
    return kBadValue;
  if (object->localObject() != nullptr)
    return kInvalidOperation;
  UniqueFd connection;
  const status_t connected =
      connectToEndpointWithin(object->address().endpoint, kConnectLimit, &connection);
  if (connected == -ECONNREFUSED || connected == -ENOENT)
    return kDeadObject;  // nobody listens there any more
  if (connected != kOk)
    return connected == -EMFILE || connected == -ENFILE ? kTooManyFiles : connected;
  uint64_t id = 0;
  if (const status_t status =
          DeathWatcher::instance().watch(std::move(connection), std::move(on_death), &id);
      status != kOk)
    return status;
  *notice = DeathNotice(id);
  return kOk;
}

}  // namespace quenda
