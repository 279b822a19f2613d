// SocketTransport: the transport the runtime installs into the object directory. It names
// this process's endpoint ("@quenda.PID.RANDOM", in the abstract namespace, so nothing is
// left in the file system) and serves it from the first time an object of this process is
// handed out; it reaches other processes through the connection pool. A process that only
// calls others never serves and so starts no thread. Thread-safe.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "quenda/object_directory.h"
#include "quenda/status.h"
#include "runtime/io/endpoint_serving.h"

namespace quenda {

class SocketTransport : public Transport {
 public:
  SocketTransport() = default;

  // Installs the process's transport into the object directory; later calls do nothing.
  static SocketTransport& install();

  std::string processEndpoint() override;
  sp<IBinder> connect(const ObjectAddress& address, std::optional<uid_t> owner) override;

  // Serves the endpoint from now on, if not yet; fails when no endpoint could be bound or
  // serving has been stopped.
  [[nodiscard]] status_t startServing();
  // Ends serving for good; true when every serving thread ended in time.
  bool stopServing(std::chrono::milliseconds grace);

 private:
  // REQUIRES: mutex_ held.
  status_t startServingLocked();

  std::mutex mutex_;
  std::string endpoint_;         // guarded by mutex_; empty until first bound
  sp<EndpointServing> serving_;  // guarded by mutex_
  bool stopped_ = false;         // guarded by mutex_
};

// "@quenda.PID.HEX" with 64 random bits, so that a recycled process id never gives a
// stale reference a new process to talk to.
std::string makeProcessEndpoint();

}  // namespace quenda
