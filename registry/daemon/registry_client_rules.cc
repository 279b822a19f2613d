// RegistryClientRules: the daemon's values for the serving core, and its admission.
#include "registry/daemon/registry_client_rules.h"

#include <sys/socket.h>

#include <utility>

#include "base/wire_format.h"
#include "quenda/caller_text.h"

namespace quenda {
namespace {

// Connections accepted per turn of the loop. A turn answers the requests that came before it
// accepts, so a request that arrives while the loop accepts waits for the rest of that batch:
// 256 accepts a turn held an already connected client's next request for a millisecond or more
// under that flood. Half the queue per turn bounds the wait to a few dozen accepts, and the
// turns follow each other at once while the listener stays readable, so the queue still
// drains as fast as it fills: a batch costs one more epoll_wait.
constexpr int kAcceptsPerTurn = kRegistryListenBacklog / 2;

// The send buffer asked for each connection (SO_SNDBUF; the kernel doubles it for its
// bookkeeping and caps it at net.core.wmem_max): a listing page then goes out in one write,
// page and frame. With the default, a reply of a quarter of a megabyte waits for its reader
// to take most of the first part before the rest goes, and each such wait is a wake-up of
// both sides, which costs a scheduler slice apiece while other work keeps the CPUs busy. What
// a client has not read stays charged to its user all the same.
constexpr int kSendBufferBytes = static_cast<int>(wire::kListPageBytes);

}  // namespace

RegistryClientRules::RegistryClientRules(const UserAccounts::Limits& limits,
                                         std::function<void(const std::string&)> log)
    : accounts_(limits), log_(std::move(log)) {}

ClientRules::Fixed RegistryClientRules::fixed() const {
  return Fixed{.root_on_loop = true,
               .accepts_per_turn = kAcceptsPerTurn,
               // Only a described registration takes one: the registrant's connection to its
               // endpoint.
               .descriptor_limit = 1,
               // Every registry request wants an answer; what a client sent before it hung up
               // is dropped.
               .drop_hung_up_clients = true};
}

bool RegistryClientRules::admit(int socket, const CallerIdentity& peer) {
  if (!accounts_.chargeConnection(peer)) {
    if (log_)
      log_("refused the client " + describeCaller(peer) + ": its user is at its connection quota");
    return false;
  }
  // Only a hint: a connection with the kernel's default buffer is served all the same.
  (void)::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof(kSendBufferBytes));
  return true;
}

}  // namespace quenda
