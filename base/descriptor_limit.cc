// Raising the soft descriptor limit.
#include "base/descriptor_limit.h"

#include <algorithm>

namespace quenda {

void raiseDescriptorLimit(rlim_t wanted) {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  if (target == RLIM_INFINITY || limit.rlim_cur >= target)
    return;  // an unbounded soft limit is not ours to ask for, nor a lower one
  limit.rlim_cur = target;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quenda
