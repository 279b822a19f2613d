// Asking an object for its interface descriptor. The listing prints it; the call command takes
// an empty one to mean that the service does not exist, and sends a non-empty one as the
// interface token of the user transaction.
#pragma once

#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace mardle {

// The descriptor the object reports, or empty when it has none: a null object (nothing is
// sent), a failed query, or a reply that does not start with a string.
quenda::String16 queryDescriptor(const quenda::sp<quenda::IBinder>& object);

// As above, telling a failed query apart from an answer: kOk with *descriptor set to what the
// object answered (empty for a null object, nothing sent), or the transaction's failure, or
// the read's when the reply does not start with a string; *descriptor is then empty.
[[nodiscard]] quenda::status_t queryDescriptor(const quenda::sp<quenda::IBinder>& object,
                                               quenda::String16* descriptor);

}  // namespace mardle
