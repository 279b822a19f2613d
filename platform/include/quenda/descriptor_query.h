// The descriptor query: asking an object which interface it serves. Every object answers it
// (the runtime does, for local objects and the registry alike), so a caller uses it to tell
// whether an object is there at all and what it is before it sends anything else.
#pragma once

#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

// Sends the query (kInterfaceQueryTransaction, an empty parcel, flags 0) to object. kOk with
// *descriptor set to its answer (empty for a null object, to which nothing is sent); the
// transaction's failure as it came; or kBadType when the object answered without a
// descriptor (the reply does not start with a string). On a failure *descriptor is empty.
[[nodiscard]] status_t queryDescriptor(const sp<IBinder>& object, String16* descriptor);

}  // namespace quenda
