// UniqueFd for the floors that spell it base/unique_fd.h; the class itself is public (parcels
// hand out owned descriptors), so it lives with the SDK's installed headers.
#pragma once

#include "quenda/unique_fd.h"
