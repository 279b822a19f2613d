// The process's limit on open descriptors. A serving process raises its soft limit so that
// every client it can hold is accepted; the hard limit is the administrator's and stays.
#pragma once

#include <sys/resource.h>

namespace quenda {

// Raises the soft limit on open descriptors to wanted, or to the hard limit when that is
// lower; never lowers it. RLIM_INFINITY: as far as the hard limit allows.
void raiseDescriptorLimit(rlim_t wanted = RLIM_INFINITY);

}  // namespace quenda
