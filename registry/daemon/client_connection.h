// ClientConnection: one client of the registry daemon: its non-blocking socket, the credentials the
// kernel recorded when it connected, the decoder for what it sends and the bounded buffer for
// what it is owed. Owned by the daemon; used only on the event loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "registry/daemon/frame_decoder.h"
#include "registry/daemon/output_buffer.h"

namespace quenda {

class ClientConnection {
 public:
  // Called for each complete frame; a non-zero status closes the connection.
  using FrameHandler = std::function<status_t(ClientConnection& connection, Frame frame)>;

  // identity.connection is this connection's id.
  ClientConnection(UniqueFd socket, const CallerIdentity& identity, size_t max_output_bytes);

  int fd() const { return socket_.get(); }
  uint64_t id() const { return identity_.connection; }
  const CallerIdentity& identity() const { return identity_; }

  // Reads once (a bounded amount) and hands every frame completed by it to handler. kOk
  // while the connection stays usable; kDeadObject when the peer closed; the decoder's or
  // the handler's status when that fails; a negative errno for a socket error.
  [[nodiscard]] status_t receive(const FrameHandler& handler);
  // Queues bytes for the peer; kNoMemory when that would pass the output bound.
  [[nodiscard]] status_t queue(std::span<const uint8_t> bytes) { return output_.append(bytes); }
  // Sends what the socket takes now without waiting. kOk, or a negative errno.
  [[nodiscard]] status_t flush();
  bool hasPendingOutput() const { return !output_.empty(); }

 private:
  UniqueFd socket_;
  CallerIdentity identity_;
  FrameDecoder decoder_;
  OutputBuffer output_;
};

}  // namespace quenda
