// A reservation decides first, then the policy: a user who may not register a name learns so
// without the registry touching the endpoint.
#include "registry/daemon/registration_gate.h"

#include <utility>

namespace quenda {

RegistrationGate::RegistrationGate(std::string registry_socket, std::string policy_path,
                                   const AccountLookup& accounts)
    : endpoints_(std::move(registry_socket)),
      policy_path_(std::move(policy_path)),
      accounts_(accounts) {}

status_t RegistrationGate::loadPolicy(std::string* error) {
  if (policy_path_.empty())
    return kOk;
  RegistrationPolicy policy;
  if (const status_t status = RegistrationPolicy::load(policy_path_, accounts_, &policy, error);
      status != kOk)
    return status;
  policy_ = std::move(policy);
  return kOk;
}

status_t RegistrationGate::admit(const String16& name, const ObjectAddress& address,
                                 const CallerIdentity& caller, NameHolder* holder) {
  uid_t reserved_for = 0;
  if (reservations_ != nullptr &&
      reservations_->reservedForAnother(name, caller.uid, NameReservations::Clock::now(),
                                        &reserved_for)) {
    // Kept for a user whose process is not back yet: no process holds it.
    if (holder != nullptr)
      *holder = NameHolder{0, reserved_for};
    return kNameTaken;
  }
  const RegistrationPolicy::Decision decision = policy_.decide(name, caller);
  if (!decision.allowed)
    return kPermissionDenied;
  return endpoints_.check(address.endpoint, caller, decision.any_process);
}

}  // namespace quenda
