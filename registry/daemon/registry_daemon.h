// RegistryDaemon: the registry daemon's wiring. It accepts clients on the listening socket,
// reads their credentials, feeds their frames to the registry object and queues the replies,
// and drops a client's names the moment its connection closes. Owns the listener, the
// connections and the registry object; everything runs on the event loop's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "registry/daemon/client_connection.h"
#include "registry/daemon/event_loop.h"
#include "registry/registry_object.h"
#include "registry/registry_table.h"

namespace quenda {

class RegistryDaemon {
 public:
  struct Limits {
    size_t max_connections;
    size_t max_output_bytes;
    RegistryTable::Limits table;
  };

  explicit RegistryDaemon(const Limits& limits);
  RegistryDaemon(const RegistryDaemon&) = delete;
  RegistryDaemon& operator=(const RegistryDaemon&) = delete;

  // Starts serving listener, a non-blocking listening socket, on loop(). REQUIRES: loop()
  // is initialised.
  [[nodiscard]] status_t start(UniqueFd listener);
  EventLoop& loop() { return loop_; }
  // REQUIRES: check (not owned) outlives the daemon.
  void setRegistrationCheck(RegistrationCheck* check) { registry_->setRegistrationCheck(check); }
  size_t connectionCount() const { return connections_.size(); }

 private:
  void onListenerReady();
  void onConnectionReady(uint64_t id, uint32_t events);
  [[nodiscard]] status_t onFrame(ClientConnection& connection, Frame frame);
  void closeConnection(uint64_t id);
  void setAccepting(bool accepting);

  const Limits limits_;
  EventLoop loop_;
  UniqueFd listener_;
  sp<RegistryObject> registry_;
  std::unordered_map<uint64_t, std::unique_ptr<ClientConnection>> connections_;
  uint64_t next_connection_id_ = 1;  // 0 means "inside this process"
  bool accepting_ = true;
  std::vector<uint8_t> reply_scratch_;
};

}  // namespace quenda
