// OnewayChannel: the one connection a proxy's one-way calls travel on, so that they reach the
// object in the order they were sent (the serving process runs a connection's frames one
// after the other). Opened at the first one-way call and again after a failure; never in the
// pool, whose connections carry calls that wait for their replies. Thread-safe: callers take
// turns, each until its frame is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "quenda/parcel.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "runtime/calling/connection.h"

namespace quenda {

class OnewayChannel {
 public:
  // With owner, the endpoint's listener must be that user (as for the pool's connections).
  OnewayChannel(std::string endpoint, std::optional<uid_t> owner);

  // Sends one one-way transaction (Connection::post), on a new connection when the held one
  // broke or its peer had closed it before anything went out. kOk once the frame is written;
  // otherwise why it could not be (a failed connect as unreachableStatus tells it). A peer
  // that answers one-way calls predates them: said once on standard error, its answers are
  // dropped.
  [[nodiscard]] status_t send(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags);
  // The same for several calls, in order, written together (Connection::post).
  [[nodiscard]] status_t send(uint32_t handle, std::span<const OnewayCall> calls, uint32_t flags);
  // One call sent now without waiting, on the connection held, or not at all
  // (Connection::tryPost); kNotTaken too while another caller sends, or no connection is
  // held, which only send() opens.
  [[nodiscard]] Connection::Attempt trySend(uint32_t handle, uint32_t code, const Parcel& data,
                                            uint32_t flags);

 private:
  // REQUIRES: mutex_ held. Says once that the peer answered one-way calls.
  void tellAnswered(size_t answers);

  const std::string endpoint_;
  const std::optional<uid_t> owner_;
  std::mutex mutex_;
  sp<Connection> connection_;  // guarded by mutex_
  bool told_ = false;          // guarded by mutex_
};

// The line that says a peer answered one-way calls: it runs them as calls that want replies.
std::string onewayAnsweredWarning(const std::string& endpoint);

}  // namespace quenda
