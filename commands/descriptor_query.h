// Asking an object for its interface descriptor. The listing prints it; the call command takes
// an empty one to mean that the service does not exist, and sends a non-empty one as the
// interface token of the user transaction.
#pragma once

#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/string16.h"

namespace mardle {

// The descriptor the object reports, or empty when it has none: a null object (nothing is
// sent), a failed query, or a reply that does not start with a string.
quenda::String16 queryDescriptor(const quenda::sp<quenda::IBinder>& object);

}  // namespace mardle
