// RegistrationGate: the daemon's check of each registration, after the name itself passed:
// may this user register this name (the policy), and is the endpoint this caller's own (the
// endpoint check). The endpoint is checked at every registration, since it can change hands
// between two; a connection that registers many names at one endpoint pays for the full
// check once, and each later registration proves cheaply that nothing changed.
// Before both, a name reserved after a restart for another user is answered as taken. It also
// holds the policy file's path and the policy in force.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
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
                               const CallerIdentity& caller, EndpointOffer* offer,
                               NameHolder* holder) override;
  void forgetConnection(uint64_t connection) override { checked_.erase(connection); }

 private:
  // The endpoint a connection last registered, as checked. The connection the check made is
  // kept: while the listener's process keeps it open, no other socket can hold an abstract
  // name it still listens on. For a path, the socket file it found, which must still be
  // there: a path can be replaced by a link to someone else's socket. A path proven by the
  // registrant's connection, whose file the registry may not even look at, stands while
  // that connection does.
  struct CheckedEndpoint {
    std::string endpoint;
    pid_t listener_pid = 0;
    UniqueFd held;
    bool proven = false;
    bool file_known = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // Whether checked still stands for this caller: the listener has not hung up, and a path
  // is still the same socket file of the caller's.
  static bool stillStands(const CheckedEndpoint& checked, const CallerIdentity& caller);

  std::unordered_map<uint64_t, CheckedEndpoint> checked_;
  const NameReservations* reservations_ = nullptr;
  EndpointCheck endpoints_;
  std::string policy_path_;
  const AccountLookup& accounts_;
  RegistrationPolicy policy_;
};

}  // namespace quenda
