// Whether the endpoint a registration names belongs to the caller: the registry connects to
// it once and asks the kernel who listens there, so that no name can send clients to a
// socket its registrant does not own (a root-only socket, a file, the registry itself).
// Where the endpoint's file keeps the registry out (a path socket the registry's user may
// not write, or one in a folder it may not search), the registrant's own connection to it
// (runtime/io/endpoint_proof.h) is asked instead, and only then.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"

namespace quenda {

class EndpointCheck {
 public:
  // registry_socket is the daemon's own endpoint; nobody may register it.
  explicit EndpointCheck(std::string registry_socket);

  // kOk when the listener at endpoint runs as caller's user and, unless any_process, is the
  // caller's own process. kBadValue for an endpoint that is malformed (empty, relative, with
  // NUL bytes, an empty abstract name, too long) or is the registry's own socket;
  // kPermissionDenied for a listener of another user or process, or a path that is not a
  // socket file of the caller's; kDeadObject when nobody listens there; kTimedOut when the
  // listener's queue is full; kEndpointUnreachable when the path's file keeps the registry
  // out and proof (when not null) holds no connection. Never waits: the connect is
  // non-blocking and a Unix socket either takes it or refuses it at once.
  // *listener_pid (when not null) is the listener's process on success; *held (when not
  // null) then keeps the connection made, or the proof's, which the listener sees as an
  // idle client; *proven says which.
  [[nodiscard]] status_t check(const std::string& endpoint, const CallerIdentity& caller,
                               bool any_process, UniqueFd* proof = nullptr,
                               pid_t* listener_pid = nullptr, UniqueFd* held = nullptr,
                               bool* proven = nullptr) const;

 private:
  std::string registry_socket_;
  bool registry_file_known_ = false;
  dev_t registry_device_ = 0;
  ino_t registry_inode_ = 0;
};

}  // namespace quenda
