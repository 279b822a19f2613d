// RegistryDaemon: accepting, reading, answering and closing. A connection is closed for a
// protocol error (a bad header, or a reply frame from a client, which never has anything to
// answer), for an output bound it exceeds, and when the peer goes; closing always drops the
// names it registered before anything else can run.
#include "registry/daemon/registry_daemon.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <utility>

#include "base/wire_format.h"
#include "registry/daemon/daemon_log.h"
#include "registry/daemon/registration_log.h"
#include "registry/daemon/request_dispatch.h"
#include "runtime/unix_socket.h"

namespace quenda {
namespace {

// Connections accepted per turn, so that a burst of new clients cannot starve the old ones.
constexpr int kAcceptsPerTurn = 32;

bool isResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Why a connection ended, for the log; nothing for a client that simply left.
void logConnectionEnd(const CallerIdentity& client, status_t why, size_t max_output_bytes) {
  switch (why) {
    case kDeadObject:
      return;
    case kNoMemory:
      logPeerLine(LogLevel::kWarning,
                  "dropped the client " + describeClient(client) + ": it reads too slowly (over " +
                      std::to_string(max_output_bytes) + " bytes of replies pending)");
      return;
    case kBadParcel:
    case kTooLarge:
      logPeerLine(LogLevel::kWarning, "protocol error from " + describeClient(client) + ": " +
                                          statusToString(why) + "; connection closed");
      return;
    default:
      logPeerLine(LogLevel::kDebug,
                  "connection of " + describeClient(client) + " failed: " + statusToString(why));
  }
}

}  // namespace

RegistryDaemon::RegistryDaemon(const Limits& limits)
    : limits_(limits), registry_(sp<RegistryObject>::make(limits.table)) {}

status_t RegistryDaemon::start(UniqueFd listener) {
  listener_ = std::move(listener);
  return loop_.add(listener_.get(), EPOLLIN, [this](uint32_t) { onListenerReady(); });
}

void RegistryDaemon::onListenerReady() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) {
      if (isResourceShortage(errno)) {
        logLine(LogLevel::kWarning,
                "out of descriptors or memory: accepting no client until "
                "one leaves");
        setAccepting(false);  // until a connection closes and frees a descriptor
      }
      // EAGAIN: nobody is waiting. ECONNABORTED and the like: that client already left.
      return;
    }
    CallerIdentity identity;
    if (peerCredentials(socket.get(), &identity) != kOk)
      continue;
    if (connections_.size() >= limits_.max_connections) {
      logPeerLine(LogLevel::kWarning, "refused the client " + describeClient(identity) + ": " +
                                          std::to_string(limits_.max_connections) +
                                          " clients are connected, the limit");
      continue;  // closing at once tells the client it was refused
    }
    identity.connection = next_connection_id_++;
    const uint64_t id = identity.connection;
    auto connection =
        std::make_unique<ClientConnection>(std::move(socket), identity, limits_.max_output_bytes);
    const int fd = connection->fd();
    if (loop_.add(fd, EPOLLIN, [this, id](uint32_t events) { onConnectionReady(id, events); }) !=
        kOk) {
      continue;
    }
    connections_.emplace(id, std::move(connection));
  }
}

void RegistryDaemon::onConnectionReady(uint64_t id, uint32_t events) {
  const auto found = connections_.find(id);
  if (found == connections_.end())
    return;
  ClientConnection& connection = *found->second;
  const bool had_output = connection.hasPendingOutput();

  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
    const status_t received = connection.receive(
        [this](ClientConnection& from, Frame frame) { return onFrame(from, std::move(frame)); });
    if (received != kOk) {
      logConnectionEnd(connection.identity(), received, limits_.max_output_bytes);
      // Replies to the frames before the end (or before the bad bytes) are still owed: give
      // the peer what the socket takes now, without waiting, then close.
      (void)connection.flush();
      closeConnection(id);
      return;
    }
  }
  if (connection.flush() != kOk) {
    closeConnection(id);
    return;
  }
  const bool has_output = connection.hasPendingOutput();
  if (has_output != had_output &&
      loop_.modify(connection.fd(), EPOLLIN | (has_output ? EPOLLOUT : 0u)) != kOk) {
    closeConnection(id);
  }
}

status_t RegistryDaemon::onFrame(ClientConnection& connection, Frame frame) {
  if (frame.header.kind != wire::FrameKind::kTransaction)
    return kBadParcel;
  reply_scratch_.clear();
  answerTransaction(*registry_, connection.identity(), frame.header, frame.payload,
                    &reply_scratch_);
  if (const auto outcome = registrationOutcome(frame.header, frame.payload, reply_scratch_)) {
    const LogLevel level = outcome->result == kOk ? LogLevel::kInfo : LogLevel::kWarning;
    if (admitPeerLine(level))
      logLine(level, describeRegistration(*outcome, connection.identity()));
  }
  return connection.queue(reply_scratch_);
}

void RegistryDaemon::closeConnection(uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end())
    return;
  loop_.remove(found->second->fd());
  const size_t names_before = registry_->nameCount();
  registry_->dropConnection(id);
  if (const size_t dropped = names_before - registry_->nameCount(); dropped > 0) {
    logPeerLine(LogLevel::kInfo, "dropped " + std::to_string(dropped) + " names of " +
                                     describeClient(found->second->identity()) +
                                     ": its connection closed");
  }
  connections_.erase(found);
  setAccepting(true);
}

void RegistryDaemon::setAccepting(bool accepting) {
  if (accepting == accepting_)
    return;
  if (loop_.modify(listener_.get(), accepting ? EPOLLIN : 0u) == kOk)
    accepting_ = accepting;
}

}  // namespace quenda
