// The listing's view of the descriptor query (quenda/descriptor_query.h): any failure shows as
// an empty descriptor. The call command uses the query itself, to name the failure.
#pragma once

#include "quenda/descriptor_query.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/string16.h"

namespace mardle {

// The descriptor the object reports, or empty when it has none: a null object (nothing is
// sent), a failed query, or a reply without a descriptor.
quenda::String16 descriptorOrEmpty(const quenda::sp<quenda::IBinder>& object);

}  // namespace mardle
