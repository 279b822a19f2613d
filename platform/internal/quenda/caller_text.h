// How every log line of this build names a caller: "uid U pid P". The registry daemon and the
// serving stack both log about clients, and a reader greps one form.
#pragma once

#include <string>

#include "quenda/calling_identity.h"

namespace quenda {

std::string describeCaller(const CallerIdentity& caller);

}  // namespace quenda
