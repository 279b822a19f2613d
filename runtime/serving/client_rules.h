// ClientRules: the rules of a server that treats its clients by rules of its own (the registry
// daemon, registry/daemon/registry_client_rules.h), which the serving core asks. A service
// has none: every client is admitted, nothing is charged, and the defaults below hold.
#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "base/wire_format.h"
#include "quenda/calling_identity.h"
#include "runtime/io/frame_stream.h"

namespace quenda {

// Every reply is charged to its client's user through the OutputAccount (FrameStream::charge);
// a connection with charged output is therefore always answered on the loop's thread.
class ClientRules : public OutputAccount {
 public:
  // Read once, when the core is made.
  struct Fixed {
    // Whether the root object runs on the loop, users in turn (loop_queue.h); it may then
    // hold a request and answer it later (ServingCore::answerLater).
    bool root_on_loop = false;
    // Connections accepted per turn at most: enough to empty the listener's queue, so that a
    // turn drains it, yet a client connecting as fast as the loop accepts cannot keep the
    // loop accepting while the clients it already has wait.
    int accepts_per_turn = SOMAXCONN;
    // How many descriptors a frame may carry; more is a protocol error, so that no client can
    // make a server that takes few hold a frame's worth per connection.
    size_t descriptor_limit = wire::kMaxParcelDescriptors;
    // Whether a client that has hung up is closed at once, its unread requests dropped: at
    // accept, before anything is read from it, and at its next event. Only for a server
    // whose every request wants an answer; a service may be sent one-way requests that still
    // count after their sender has gone.
    bool drop_hung_up_clients = false;
  };

  virtual Fixed fixed() const = 0;
  // The client on socket, accepted and not read from yet: true admits it, charged one
  // connection until release(peer); false refuses it (closed at once; the rules say why
  // where they log). It may set socket's options.
  [[nodiscard]] virtual bool admit(int socket, const CallerIdentity& peer) = 0;
  virtual void release(const CallerIdentity& peer) = 0;
};

}  // namespace quenda
