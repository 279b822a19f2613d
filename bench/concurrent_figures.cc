// A thousand connections to the demo echo service, opened and sent their request before any
// answer is read, so the service holds them all at once; then every answer is read and
// checked against the request it belongs to.
#include "bench/concurrent_figures.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "base/descriptor_limit.h"
#include "bench/echo_transaction.h"
#include "bench/service_rig.h"
#include "quenda/service_manager.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/server.h"
#include "testing/frames/frame_io.h"

namespace quenda::bench {
namespace {

constexpr double kFailed = std::numeric_limits<double>::infinity();

// The demo echo service's address in the rig's registry.
bool findEcho(const ServiceRig& rig, ObjectAddress* address) {
  // A found name becomes a proxy only through the socket transport.
  SocketTransport::install();
  sp<IServiceManager> registry = serviceManagerFromBinder(connectToObject(
      {rig.harness->registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
  if (registry == nullptr)
    return false;
  sp<IBinder> echo = registry->findService(String16(kEchoName));
  if (echo == nullptr)
    return false;
  *address = echo->address();
  return true;
}

}  // namespace

std::vector<Figure> measureConcurrentClientFigures(Placement placement) {
  const std::string suffix = std::string(" (") + placementName(placement) + ")";
  const std::string unanswered_name =
      "1,000 concurrent clients of one service, unanswered" + suffix;
  const std::vector<Figure> failed = {{unanswered_name, kFailed, "", 0}};
  const std::unique_ptr<ServiceRig> rig = startServiceRig(placement, kNamesPerDemo, 1);
  ObjectAddress address;
  if (rig == nullptr || !findEcho(*rig, &address)) {
    std::fprintf(stderr, "bench: no echo service for the concurrent clients\n");
    return failed;
  }
  raiseDescriptorLimit();

  const std::vector<uint8_t> request = echoRequestFrame();
  const Parcel expected = echoReply();
  const auto start = std::chrono::steady_clock::now();
  std::vector<UniqueFd> clients(kConcurrentClients);
  for (UniqueFd& client : clients) {
    if (connectToEndpoint(address.endpoint, &client) != kOk) {
      client.reset();
      continue;
    }
    // Addressed to the echo object's handle.
    std::vector<uint8_t> frame = request;
    wire::FrameHeader header;
    if (wire::decodeFrameHeader(
            std::span<const uint8_t, wire::kFrameHeaderSize>(frame.data(), wire::kFrameHeaderSize),
            &header) != kOk) {
      return failed;
    }
    header.target = address.handle;
    if (writeFrame(client.get(), header,
                   std::span<const uint8_t>(frame).subspan(wire::kFrameHeaderSize),
                   Clock::now() + std::chrono::seconds(30)) != kOk) {
      client.reset();
    }
  }
  int answered = 0;
  for (UniqueFd& client : clients) {
    if (!client.valid())
      continue;
    wire::FrameHeader header;
    std::vector<uint8_t> payload;
    if (readFrame(client.get(), Clock::now() + std::chrono::seconds(30), &header, &payload) !=
            kOk ||
        header.code != 0) {
      continue;
    }
    if (std::equal(payload.begin(), payload.end(), expected.data().begin(),
                   expected.data().end())) {
      ++answered;
    }
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return {{unanswered_name, static_cast<double>(kConcurrentClients - answered), "", 0},
          {"1,000 concurrent clients of one service, until the last answer" + suffix, elapsed_ms,
           "ms", std::nullopt}};
}

}  // namespace quenda::bench
