// UserAccounts: what each user holds of the registry daemon's connections and of the reply
// bytes waiting to be sent, charged to the peer's user (SO_PEERCRED), never to the connection,
// so that more connections give a user no more room. Both follow the share rule of
// SharedQuota. Used on the event loop's thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "quenda/calling_identity.h"
#include "registry/shared_quota.h"

namespace quenda {

class UserAccounts {
 public:
  struct Limits {
    size_t max_connections;
    size_t max_user_connections;
    size_t max_output_bytes;
    size_t max_user_output_bytes;
  };

  explicit UserAccounts(const Limits& limits)
      : connections_(limits.max_connections, limits.max_user_connections),
        output_(limits.max_output_bytes, limits.max_user_output_bytes) {}

  [[nodiscard]] bool chargeConnection(const CallerIdentity& peer) {
    return connections_.charge(peer.uid, 1);
  }
  void releaseConnection(const CallerIdentity& peer) { connections_.release(peer.uid, 1); }
  [[nodiscard]] bool chargeOutput(uid_t uid, size_t bytes) { return output_.charge(uid, bytes); }
  void releaseOutput(uid_t uid, size_t bytes) { output_.release(uid, bytes); }
  // The bytes more chargeOutput would take for uid now.
  size_t outputRoom(uid_t uid) const {
    const size_t allowance = output_.allowance(uid);
    const size_t used = output_.used(uid);
    return allowance > used ? allowance - used : 0;
  }

  const SharedQuota& connections() const { return connections_; }
  const SharedQuota& output() const { return output_; }

 private:
  SharedQuota connections_;
  SharedQuota output_;
};

}  // namespace quenda
