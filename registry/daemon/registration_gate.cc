// A reservation decides first, then the policy: a user who may not register a name learns so
// without the registry touching the endpoint.
#include "registry/daemon/registration_gate.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>

#include <utility>

namespace quenda {

RegistrationGate::RegistrationGate(std::string registry_socket, std::string policy_path,
                                   const AccountLookup& accounts)
    : endpoints_(std::move(registry_socket)),
      policy_path_(std::move(policy_path)),
      accounts_(accounts) {}

status_t RegistrationGate::loadPolicy(std::string* error) {
  // Without a policy file, policy_ keeps its default, whose one rule allows every user every name.
  if (policy_path_.empty())
    return kOk;
  // The policy is read into a local so that policy_ is replaced only once load returns kOk.
  RegistrationPolicy policy;
  if (const status_t status = RegistrationPolicy::load(policy_path_, accounts_, &policy, error);
      status != kOk)
    return status;
  policy_ = std::move(policy);
  return kOk;
}

status_t RegistrationGate::admit(const String16& name, const ObjectAddress& address,
                                 const CallerIdentity& caller, EndpointOffer* offer,
                                 NameHolder* holder) {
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
  // A connection registering again at the same endpoint skips the full check while that check
  // still stands. Without any-process, the caller must be the very process found listening before:
  // a caller whose pid differs from the recorded listener_pid gets kPermissionDenied.
  const auto found = checked_.find(caller.connection);
  if (found != checked_.end() && found->second.endpoint == address.endpoint &&
      stillStands(found->second, caller))
    return decision.any_process || found->second.listener_pid == caller.pid ? kOk
                                                                            : kPermissionDenied;
  CheckedEndpoint checked;
  checked.endpoint = address.endpoint;
  UniqueFd* proof = offer != nullptr ? &offer->connection : nullptr;
  if (const status_t status =
          endpoints_.check(address.endpoint, caller, decision.any_process, proof,
                           &checked.listener_pid, &checked.held, &checked.proven);
      status != kOk) {
    // A failed check drops the earlier entry, so no later registration can pass on it.
    checked_.erase(caller.connection);
    // A registrant of the previous release cannot send a proof, and is answered as before.
    const bool understood = offer != nullptr && offer->described;
    return status == kEndpointUnreachable && !understood ? kPermissionDenied : status;
  }
  // lstat records the path's own file, not a link's target, and stillStands later needs the same
  // device and inode. When lstat fails, file_known stays false.
  struct stat file {};
  if (address.endpoint.front() == '/' && ::lstat(address.endpoint.c_str(), &file) == 0) {
    checked.file_known = true;
    checked.device = file.st_dev;
    checked.inode = file.st_ino;
  }
  // One entry per connection: a registration at another endpoint replaces it.
  checked_[caller.connection] = std::move(checked);
  return kOk;
}

bool RegistrationGate::stillStands(const CheckedEndpoint& checked, const CallerIdentity& caller) {
  // With a zero timeout, any reported event, not only a hang-up, makes poll return nonzero and
  // forces a full check.
  pollfd held{checked.held.get(), POLLRDHUP, 0};
  if (::poll(&held, 1, 0) != 0)
    return false;  // hung up, or anything else: check again
  if (checked.endpoint.front() != '/')
    return true;
  struct stat file {};
  // A file the registry cannot look at stands only while it still cannot (EACCES), and only if it
  // was proven through the registrant's connection rather than seen.
  if (::lstat(checked.endpoint.c_str(), &file) != 0)
    return checked.proven && !checked.file_known && errno == EACCES;
  return checked.file_known && S_ISSOCK(file.st_mode) && file.st_uid == caller.uid &&
         file.st_dev == checked.device && file.st_ino == checked.inode;
}

}  // namespace quenda
