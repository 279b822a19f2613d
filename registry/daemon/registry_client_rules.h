// RegistryClientRules: how the registry daemon's serving core treats clients: the registry
// object answered on the loop, users in turn; connections and reply bytes not yet read charged
// to each user (UserAccounts); a short listener queue taken a few dozen a turn; one descriptor
// a frame at most; hung-up clients dropped at once; a send buffer that holds a listing page;
// and the room a user has left for replies, which the registry object asks before it makes a
// listing page. Loop thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "quenda/calling_identity.h"
#include "registry/daemon/user_accounts.h"
#include "registry/registry_object.h"
#include "runtime/serving/client_rules.h"

namespace quenda {

// The listener's queue of connections not yet accepted. A client that connects in a loop keeps
// it full, and whoever connects next waits behind all of it, each an accept, a look for a
// hang-up and a close (several microseconds): 64 bound that wait to well under a millisecond
// (128 made a fresh connection's first answer take about twice as long under such a flood). A
// connect that finds it full waits in the kernel for room (the library's connects block, with
// a limit), and room comes with every accept.
inline constexpr int kRegistryListenBacklog = 64;

class RegistryClientRules final : public ClientRules, public ReplyRoom {
 public:
  // log receives one line for each client refused for its user's connection quota.
  RegistryClientRules(const UserAccounts::Limits& limits,
                      std::function<void(const std::string&)> log);

  Fixed fixed() const override;
  [[nodiscard]] bool admit(int socket, const CallerIdentity& peer) override;
  void release(const CallerIdentity& peer) override { accounts_.releaseConnection(peer); }
  [[nodiscard]] bool chargeOutput(uid_t uid, size_t bytes) override {
    return accounts_.chargeOutput(uid, bytes);
  }
  void releaseOutput(uid_t uid, size_t bytes) override { accounts_.releaseOutput(uid, bytes); }
  size_t replyRoom(uid_t uid) override { return accounts_.outputRoom(uid); }

 private:
  UserAccounts accounts_;
  std::function<void(const std::string&)> log_;
};

}  // namespace quenda
