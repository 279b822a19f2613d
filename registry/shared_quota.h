// SharedQuota: one resource of the registry (names, connections, bytes waiting to be sent)
// counted per user. A user may hold at most its own cap, and at most half of what the other
// users leave free of the total: so one user, however many connections it opens, can never
// take what another needs, and each later user still finds room. Not thread-safe: its owner
// serialises access.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace quenda {

class SharedQuota {
 public:
  SharedQuota(size_t total_cap, size_t user_cap) : total_cap_(total_cap), user_cap_(user_cap) {}

  // Charges amount to uid when it fits; false (and nothing charged) when it does not.
  [[nodiscard]] bool charge(uid_t uid, size_t amount);
  // REQUIRES: uid holds at least amount.
  void release(uid_t uid, size_t amount);

  // The most uid may hold while the others hold what they hold now.
  size_t allowance(uid_t uid) const;
  size_t used(uid_t uid) const;
  size_t totalUsed() const { return total_used_; }

 private:
  const size_t total_cap_;
  const size_t user_cap_;
  size_t total_used_ = 0;
  std::unordered_map<uid_t, size_t> used_;
};

}  // namespace quenda
