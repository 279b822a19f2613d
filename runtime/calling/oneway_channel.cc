// One-way calls of one proxy on a connection of their own.
#include "runtime/calling/oneway_channel.h"

#include <cstdio>
#include <utility>

#include "quenda/quoted_text.h"
#include "quenda/string16.h"

namespace quenda {

OnewayChannel::OnewayChannel(std::string endpoint, std::optional<uid_t> owner)
    : endpoint_(std::move(endpoint)), owner_(owner) {}

status_t OnewayChannel::send(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags) {
  const OnewayCall call{code, &data};
  return send(handle, std::span<const OnewayCall>(&call, 1), flags);
}

status_t OnewayChannel::send(uint32_t handle, std::span<const OnewayCall> calls, uint32_t flags) {
  std::lock_guard lock(mutex_);
  // Two tries at most, as for a call that waits: a connection its peer closed while it was
  // idle sent nothing, so a new one may carry the calls.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (connection_ == nullptr || connection_->broken()) {
      connection_ = nullptr;
      if (const status_t status = Connection::open(endpoint_, owner_, &connection_);
          status != kOk) {
        return unreachableStatus(status);
      }
    }
    bool sent = false;
    size_t answers = 0;
    const status_t status = connection_->post(handle, calls, flags, &sent, &answers);
    tellAnswered(answers);
    if (sent)
      return status;
  }
  return kDeadObject;
}

Connection::Attempt OnewayChannel::trySend(uint32_t handle, uint32_t code, const Parcel& data,
                                           uint32_t flags) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || connection_ == nullptr || connection_->broken())
    return Connection::Attempt::kNotTaken;
  size_t answers = 0;
  const Connection::Attempt attempt = connection_->tryPost(handle, code, data, flags, &answers);
  tellAnswered(answers);
  return attempt;
}

void OnewayChannel::tellAnswered(size_t answers) {
  if (answers > 0 && !told_) {
    told_ = true;
    std::fprintf(stderr, "%s\n", onewayAnsweredWarning(endpoint_).c_str());
  }
}

std::string onewayAnsweredWarning(const std::string& endpoint) {
  return "quenda: the process at " + quotedPrintable(decodeUtf8(endpoint).view()) +
         " answered a one-way call: it is of a release without them, which runs them as calls "
         "that wait for a reply; its answers are dropped";
}

}  // namespace quenda
