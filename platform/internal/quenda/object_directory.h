// The process's object directory: which local objects other processes can reach, and how an
// address read from a parcel turns back into an object.
//
// A local object is published the first time it is written into a parcel and stays
// published (held by the directory) for the life of the process. The transport that carries
// transactions between processes is installed once, by the runtime; without one, this process
// has a private endpoint that no other process can reach, and addresses of other processes
// resolve to null (that is the in-process setting that unit tests use).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/ref_base.h"

namespace quenda {

class LocalObject;

// Implemented by the runtime.
class Transport {
 public:
  virtual ~Transport() = default;
  // This process's endpoint; the transport starts serving it no later than this call.
  virtual std::string processEndpoint() = 0;
  // A proxy for an object in another process; null when it cannot be reached, or when owner
  // is given and the process listening at the endpoint runs as another user.
  virtual sp<IBinder> connect(const ObjectAddress& address, std::optional<uid_t> owner) = 0;
};

class ObjectDirectory {
 public:
  static ObjectDirectory& instance();

  // REQUIRES: called at most once, before any object is published. The transport must
  // outlive every later use of the directory (in practice: a static object).
  void installTransport(Transport* transport);

  // Publishes object (if not yet) and gives its address.
  ObjectAddress publish(LocalObject* object);
  // The published object with this handle, or null.
  sp<IBinder> findLocal(uint32_t handle);
  // The object named by address: local when the endpoint is this process's, else a proxy
  // from the transport, else null. With owner (the user a registry vouches for), null also
  // when the endpoint's listener is not that user: nobody is led to a socket its registrant
  // does not own. (This process's own endpoint needs no check: it is this process.)
  sp<IBinder> resolve(const ObjectAddress& address, std::optional<uid_t> owner = std::nullopt);
  std::string endpoint();

 private:
  ObjectDirectory() = default;
  std::string endpointLocked();

  std::mutex mutex_;
  Transport* transport_ = nullptr;  // not owned; static lifetime
  std::string endpoint_;
  uint32_t next_handle_ = 1;
  std::unordered_map<uint32_t, sp<IBinder>> by_handle_;
  std::unordered_map<const LocalObject*, uint32_t> handle_of_;
};

}  // namespace quenda
