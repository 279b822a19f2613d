// RegistrationGate: the daemon's check of each registration, after the name itself passed:
// may this user register this name (the policy), and is the endpoint this caller's own (the
// endpoint check). It also holds the policy file and rereads it on request (SIGHUP).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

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
  void forgetConnection(uint64_t connection) override { checked_.erase(connection); }

 private:
  // The endpoint a connection last registered and who listened there: a process registering
  // many names at one endpoint is checked once, not once per name. (Clients check the
  // listener's user again on every connect, so an endpoint that changes hands later still
  // leads nobody astray.)
  struct CheckedEndpoint {
    std::string endpoint;
    pid_t listener_pid;
  };

  EndpointCheck endpoints_;
  std::unordered_map<uint64_t, CheckedEndpoint> checked_;
  std::string policy_path_;
  const AccountLookup& accounts_;
  RegistrationPolicy policy_;
};

}  // namespace quenda
