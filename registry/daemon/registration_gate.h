// RegistrationGate: the daemon's check of each registration, after the name itself passed:
// may this user register this name (the policy), and is the endpoint this caller's own (the
// endpoint check). It also holds the policy file and rereads it on request (SIGHUP).
#pragma once

#include <string>

#include "registry/daemon/endpoint_check.h"
#include "registry/daemon/registration_policy.h"
#include "registry/registry_object.h"

namespace quenda {

class RegistrationGate final : public RegistrationCheck {
 public:
  // policy_path empty: no policy file, every user may register every free name.
  RegistrationGate(std::string registry_socket, std::string policy_path,
                   const AccountLookup& accounts = systemAccounts());

  // Reads the policy file (nothing to do without one). On a mistake the policy in force
  // stays as it was and *error says "PATH:LINE: reason".
  [[nodiscard]] status_t loadPolicy(std::string* error);
  const std::string& policyPath() const { return policy_path_; }

  [[nodiscard]] status_t admit(const String16& name, const ObjectAddress& address,
                               const CallerIdentity& caller) override;

 private:
  EndpointCheck endpoints_;
  std::string policy_path_;
  const AccountLookup& accounts_;
  RegistrationPolicy policy_;
};

}  // namespace quenda
