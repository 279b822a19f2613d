// The test double of the platform's registry lookup: defaultServiceManager() gives whatever
// registry the test set, or null. Link quenda_test_platform instead of the runtime.
#pragma once

#include "quenda/service_manager.h"

namespace quenda::test_support {

// The registry that defaultServiceManager() gives from now on; null makes it give null.
void setDefaultServiceManager(sp<IServiceManager> registry);

}  // namespace quenda::test_support
