// SharedQuota: the share rule in one place.
#include "registry/shared_quota.h"

#include <algorithm>

namespace quenda {

size_t SharedQuota::used(uid_t uid) const {
  const auto found = used_.find(uid);
  return found == used_.end() ? 0 : found->second;
}

// Half of what the others leave free, capped by user_cap_: with total_cap_ 100 and others holding
// 60, 40 is free, so uid may hold 20 at most, its own use included.
size_t SharedQuota::allowance(uid_t uid) const {
  const size_t mine = used(uid);
  const size_t others = total_used_ - mine;
  const size_t left_by_others = total_cap_ > others ? total_cap_ - others : 0;
  return std::min(user_cap_, left_by_others / 2);
}

bool SharedQuota::charge(uid_t uid, size_t amount) {
  const size_t mine = used(uid);
  // Compares uid's holding after the charge with its allowance; a refusal changes nothing.
  if (amount > allowance(uid) || mine + amount > allowance(uid))
    return false;
  used_[uid] = mine + amount;
  total_used_ += amount;
  return true;
}

void SharedQuota::release(uid_t uid, size_t amount) {
  const auto found = used_.find(uid);
  if (found == used_.end())
    return;
  // Frees no more than uid holds; an emptied user is erased, so used_ keeps only users holding
  // something.
  const size_t freed = std::min(amount, found->second);
  found->second -= freed;
  total_used_ -= freed;
  if (found->second == 0)
    used_.erase(found);
}

}  // namespace quenda
