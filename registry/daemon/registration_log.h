// Log lines for what clients do to the registry's names: each registration and each refusal,
// with the name and the caller's user and process, read back from the request and the reply
// the registry gave, so the registry object itself knows nothing of logging.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "quenda/string16.h"
#include "runtime/io/frame.h"

namespace quenda {

struct RegistrationOutcome {
  String16 name;
  status_t result;  // what the registration got: kOk, or why it was refused
};

// The outcome of a registration request (header and payload) answered by reply_frame (a whole
// reply frame); nullopt when the request is no registration.
std::optional<RegistrationOutcome> registrationOutcome(const wire::FrameHeader& request,
                                                       std::span<const uint8_t> payload,
                                                       std::span<const uint8_t> reply_frame);

// The log line for it: "registered ..." or "refused to register ...: reason".
std::string describeRegistration(const RegistrationOutcome& outcome, const CallerIdentity& caller);

// "uid U pid P", the way every line names a client.
std::string describeClient(const CallerIdentity& caller);

}  // namespace quenda
