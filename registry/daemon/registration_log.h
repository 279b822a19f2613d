// Log lines for what clients do to the registry's names: each registration and each refusal,
// with the name and the caller's user and process. The registry object hands the outcome over
// (RegistrationObserver); this file only words it.
#pragma once

#include <string>

#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

// The log line for a registration's outcome: "registered ..." when result is kOk, else
// "refused to register ...: reason".
std::string describeRegistration(const String16& name, const CallerIdentity& caller,
                                 status_t result);

}  // namespace quenda
