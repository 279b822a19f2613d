// A client connection: one transaction at a time over one socket.
#include "runtime/calling/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quenda/ibinder.h"
#include "runtime/io/frame_io.h"
#include "runtime/io/transaction_timeout.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

// Between transactions nothing may arrive: input or a hang-up on an idle connection means
// the peer closed it (it restarted, or ended) or broke the protocol. Either way it is
// useless, and since nothing has been sent yet the caller can safely use a new one.
bool idleConnectionIsStale(int fd) {
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

Connection::Connection(std::string endpoint, UniqueFd fd, std::chrono::milliseconds timeout,
                       uid_t peer_uid)
    : endpoint_(std::move(endpoint)), timeout_(timeout), peer_uid_(peer_uid), fd_(std::move(fd)) {}

status_t Connection::open(const std::string& endpoint, std::optional<uid_t> owner,
                          sp<Connection>* connection) {
  const auto timeout = transactionTimeout();
  UniqueFd fd;
  const auto connect_limit = std::min(timeout, kConnectLimit);
  CallerIdentity listener;
  if (owner.has_value()) {
    if (status_t status = connectToOwnedEndpoint(endpoint, *owner, connect_limit, &fd, &listener);
        status != kOk)
      return status;
  } else {
    if (status_t status = connectToEndpointWithin(endpoint, connect_limit, &fd); status != kOk)
      return status;
    if (status_t status = peerCredentials(fd.get(), &listener); status != kOk)
      return status;
  }
  *connection = sp<Connection>::make(endpoint, std::move(fd), timeout, listener.uid);
  return kOk;
}

void Connection::breakLocked() {
  // Shut down rather than only closed: a watcher's second descriptor would keep the socket
  // open, and the peer must learn that this connection (and what it held) is over.
  if (fd_.valid())
    ::shutdown(fd_.get(), SHUT_RDWR);
  fd_.reset();
  broken_.store(true, std::memory_order_release);
}

status_t Connection::transact(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags,
                              Parcel* reply, bool* sent) {
  std::lock_guard lock(mutex_);
  if (fd_.valid() && idleConnectionIsStale(fd_.get()))
    breakLocked();
  if (!fd_.valid()) {
    *sent = false;
    reply->setFailure(kDeadObject);
    return kDeadObject;
  }
  *sent = true;
  if (data.dataSize() > wire::kMaxParcelBytes ||
      data.fileDescriptors().size() > wire::kMaxParcelDescriptors) {
    reply->setFailure(kTooLarge);
    return kTooLarge;
  }
  std::vector<int> descriptors;
  descriptors.reserve(data.fileDescriptors().size());
  for (const UniqueFd& descriptor : data.fileDescriptors())
    descriptors.push_back(descriptor.get());

  const auto limit =
      code == kInterfaceQueryTransaction ? std::min(timeout_, kDescriptorQueryLimit) : timeout_;
  const auto deadline = Clock::now() + limit;
  const wire::FrameHeader request{.kind = wire::FrameKind::kTransaction,
                                  .length = 0,
                                  .target = handle,
                                  .code = code,
                                  .flags = flags};
  wire::FrameHeader answer;
  std::vector<uint8_t> payload;
  std::vector<UniqueFd> received;
  status_t status = writeFrame(fd_.get(), request, data.data(), deadline, descriptors);
  if (status == kOk)
    status = readFrame(fd_.get(), deadline, &answer, &payload, &received);
  if (status == kOk && answer.kind != wire::FrameKind::kReply)
    status = kBadParcel;
  if (status != kOk) {
    // Whatever happened, the stream is out of step: a late reply must never be taken as the
    // answer to a later transaction.
    breakLocked();
    reply->setFailure(status);
    return status;
  }

  const auto remote = static_cast<status_t>(answer.code);
  if (remote != kOk) {
    reply->setFailure(remote);  // a failure carries no descriptors: any that came are closed
    return remote;
  }
  reply->setData(payload);
  reply->setFileDescriptors(std::move(received));
  return kOk;
}

UniqueFd Connection::watchHandle() {
  std::lock_guard lock(mutex_);
  if (!fd_.valid())
    return UniqueFd();
  return UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
}

}  // namespace quenda
