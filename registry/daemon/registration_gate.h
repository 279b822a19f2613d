// RegistrationGate: the daemon's check of each registration, after the name itself passed:
// may this user register this name (the policy), and is the endpoint this caller's own (the
// endpoint check, made at every registration: an endpoint can change hands between two).
// Before both, a name reserved after a restart for another user is answered as taken. It also
// holds the policy file's path and the policy in force.
#pragma once

#include <string>
#include <utility>

#include "registry/daemon/endpoint_check.h"
#include "registry/daemon/name_reservations.h"
#include "registry/daemon/registration_policy.h"
#include "registry/registry_object.h"

namespace quenda {

class RegistrationGate final : public RegistrationCheck {
 public:
  // policy_path empty: no policy file, every user may register every free name.
  RegistrationGate(std::string registry_socket, std::string policy_path,
                   const AccountLookup& accounts = systemAccounts());

  // Reads the policy file (nothing to do without one). On a mistake the policy in force
  // stays as it was and *error says "PATH:LINE: reason". Waits on the file and the user
  // database: once the daemon serves, reloads go through PolicyReload instead.
  [[nodiscard]] status_t loadPolicy(std::string* error);
  // Puts a policy read elsewhere (from policyPath()) in force.
  void replacePolicy(RegistrationPolicy policy) { policy_ = std::move(policy); }
  const std::string& policyPath() const { return policy_path_; }
  const AccountLookup& accounts() const { return accounts_; }

  // REQUIRES: reservations (not owned) outlive the gate.
  void setReservations(const NameReservations* reservations) { reservations_ = reservations; }

  [[nodiscard]] status_t admit(const String16& name, const ObjectAddress& address,
                               const CallerIdentity& caller, NameHolder* holder) override;

 private:
  const NameReservations* reservations_ = nullptr;
  EndpointCheck endpoints_;
  std::string policy_path_;
  const AccountLookup& accounts_;
  RegistrationPolicy policy_;
};

}  // namespace quenda
