// ClientConnection I/O: one bounded read per call, and writes that never block and never raise
// SIGPIPE. Frames are handed out in the order they arrived.
#include "registry/daemon/client_connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <array>
#include <optional>
#include <utility>

namespace quenda {
namespace {

// The most one read takes from a peer; the rest waits for a later turn of the loop.
constexpr size_t kReadChunkBytes = 64 * 1024;

}  // namespace

ClientConnection::ClientConnection(UniqueFd socket, const CallerIdentity& identity,
                                   size_t max_output_bytes)
    : socket_(std::move(socket)), identity_(identity), output_(max_output_bytes) {}

status_t ClientConnection::receive(const FrameHandler& handler) {
  std::array<uint8_t, kReadChunkBytes> chunk;
  ssize_t received;
  do {
    received = ::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return kOk;
    return errno == ECONNRESET ? kDeadObject : -errno;
  }
  if (received == 0)
    return kDeadObject;

  std::span<const uint8_t> input(chunk.data(), static_cast<size_t>(received));
  while (!input.empty()) {
    std::optional<Frame> frame;
    if (const status_t status = decoder_.decode(&input, &frame); status != kOk)
      return status;
    if (!frame.has_value())
      break;
    if (const status_t status = handler(*this, std::move(*frame)); status != kOk)
      return status;
  }
  return kOk;
}

status_t ClientConnection::flush() {
  while (!output_.empty()) {
    const std::span<const uint8_t> pending = output_.pending();
    const ssize_t sent =
        ::send(socket_.get(), pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return kOk;
      return -errno;
    }
    output_.consume(static_cast<size_t>(sent));
  }
  return kOk;
}

}  // namespace quenda
