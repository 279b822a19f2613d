// The words for a platform failure in mardle's error lines.
#pragma once

#include <string>

#include "quenda/status.h"

namespace mardle {

// The status's own text ("timed out"), or "status N" for a value the platform does not name.
std::string failureText(quenda::status_t status);

// "The service manager failed: timed out": a lookup or the listing failed in the registry.
std::string registryFailureMessage(quenda::status_t status);

}  // namespace mardle
