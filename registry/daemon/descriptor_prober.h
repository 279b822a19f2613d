// DescriptorProber: for a registration that came without its object's descriptor (from a
// registrant older than described registrations), asks the object once, on the daemon's
// loop and without ever waiting on it: a connect that does not go through at once, a listener
// that is not the registering user, or an answer that is not whole within a short limit
// leaves the name listing no descriptor. Probes run a few at a time, users taking turns, so
// one user's many silent objects delay only that user's names. Loop thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "base/unique_fd.h"
#include "quenda/parcel.h"
#include "registry/registry_object.h"
#include "runtime/io/frame_stream.h"
#include "runtime/serving/event_loop.h"

namespace quenda {

class DescriptorProber : public DescriptorSource {
 public:
  struct Options {
    // An honest process answers the descriptor query on its loop, at once.
    std::chrono::milliseconds limit{500};
    size_t max_in_flight = 32;
    // Probes waiting per user; past it, a name lists without a descriptor.
    size_t max_waiting_per_user = 4096;
  };

  // REQUIRES: loop is initialised; loop and registry outlive the prober.
  DescriptorProber(EventLoop& loop, RegistryObject& registry, Options options);
  ~DescriptorProber() override;
  DescriptorProber(const DescriptorProber&) = delete;
  DescriptorProber& operator=(const DescriptorProber&) = delete;

  [[nodiscard]] status_t start();
  // Queues the probe; it starts from the loop's next turn (never under the registry's lock).
  void describe(const String16& name, const ObjectAddress& address, uid_t owner) override;

 private:
  struct Request {
    String16 name;
    ObjectAddress address;
    uid_t owner;
  };
  struct Probe {
    Probe(Request asked, UniqueFd socket, std::chrono::steady_clock::time_point until);
    Request request;
    // A descriptor answer carries no descriptors: one that comes with any breaks the protocol.
    FrameStream stream;
    std::chrono::steady_clock::time_point deadline;
  };

  void onTimer();
  void startWaiting();
  void launch(Request request);
  void onReadable(int fd);
  void finish(int fd, status_t status, const String16& descriptor);
  void armTimer();

  EventLoop& loop_;
  RegistryObject& registry_;
  const Options options_;
  UniqueFd timer_;
  std::unordered_map<uid_t, std::deque<Request>> waiting_;
  std::deque<uid_t> turns_;
  std::unordered_map<int, std::unique_ptr<Probe>> in_flight_;  // by socket descriptor
};

}  // namespace quenda
