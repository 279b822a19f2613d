// The serving side of the transport: accepting clients and answering their transactions.
#include "runtime/server.h"

#include <errno.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/wire_format.h"
#include "quenda/object_directory.h"
#include "quenda/parcel.h"
#include "runtime/detached_thread.h"
#include "runtime/frame_io.h"
#include "runtime/transaction_timeout.h"
#include "runtime/unix_socket.h"

namespace quenda {
namespace {

// Connection ids are unique in the process, across servers, so that whoever keys state by
// them (the registry) never confuses two clients.
std::atomic<uint64_t> g_next_connection{1};

// Out of descriptors or memory: accepting again at once would only spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

Server::Server(UniqueFd listener, Options options)
    : listener_(std::move(listener)), options_(std::move(options)), limit_(transactionTimeout()) {}

status_t Server::start(UniqueFd listener, Options options, sp<Server>* server) {
  sp<Server> made = sp<Server>::make(std::move(listener), std::move(options));
  {
    std::lock_guard lock(made->mutex_);
    ++made->threads_;
  }
  if (status_t status = startDetachedThread([made] { made->acceptLoop(); }); status != kOk) {
    made->threadEnded();
    return status;
  }
  *server = std::move(made);
  return kOk;
}

bool Server::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  if (!stopping_) {
    stopping_ = true;
    // Wakes the accept thread (accept fails on a shut-down listener) and every connection
    // thread blocked on its socket; each closes its own descriptor as it ends.
    ::shutdown(listener_.get(), SHUT_RDWR);
    for (int fd : connections_)
      ::shutdown(fd, SHUT_RDWR);
    handed_over_.notify_all();
  }
  return ended_.wait_for(lock, grace, [this] { return threads_ == 0; });
}

size_t Server::connectionCount() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void Server::threadEnded() {
  std::lock_guard lock(mutex_);
  --threads_;
  ended_.notify_all();
}

void Server::acceptLoop() {
  for (;;) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int error = client.valid() ? 0 : errno;
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        break;
    }
    if (client.valid()) {
      admit(std::move(client));
      continue;
    }
    if (error == EINTR || error == ECONNABORTED)
      continue;
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    break;  // the listener itself failed
  }
  threadEnded();
}

void Server::admit(UniqueFd client) {
  CallerIdentity caller;
  if (peerCredentials(client.get(), &caller) != kOk)
    return;
  caller.connection = g_next_connection.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock stop() takes: a connection admitted after stop() shut the
    // others down would never be woken.
    if (stopping_ || connections_.size() >= options_.max_connections)
      return;  // refused: closing tells the client at once
    connections_.insert(client.get());
    if (idle_ > handed_.size()) {
      handed_.emplace_back(std::move(client), caller);
      handed_over_.notify_one();
      return;
    }
    ++threads_;
  }
  // Shared with the thread because std::function needs a copyable closure; the thread takes
  // the descriptor out.
  const int fd = client.get();
  auto owned = std::make_shared<Client>(std::move(client), caller);
  sp<Server> self(this);
  if (startDetachedThread([self, owned] { self->connectionThread(std::move(*owned)); }) == kOk)
    return;
  {
    // As in serveConnection: forgotten before it closes.
    std::lock_guard lock(mutex_);
    connections_.erase(fd);
    --threads_;
    ended_.notify_all();
  }
}

void Server::connectionThread(Client first) {
  Client client = std::move(first);
  do {
    serveConnection(std::move(client.first), client.second);
  } while (awaitNextClient(&client));
  threadEnded();
}

bool Server::awaitNextClient(Client* next) {
  std::unique_lock lock(mutex_);
  if (stopping_ || idle_ >= kMaxIdleThreads)
    return false;
  ++idle_;
  handed_over_.wait_for(lock, options_.idle_thread_linger,
                        [this] { return stopping_ || !handed_.empty(); });
  --idle_;
  // A client handed over counted on this thread being idle: take it even when stopping (it
  // was shut down with the rest and ends at once).
  if (handed_.empty())
    return false;
  *next = std::move(handed_.front());
  handed_.pop_front();
  return true;
}

void Server::serveConnection(UniqueFd client, CallerIdentity caller) {
  while (serveOne(client.get(), caller)) {
  }
  {
    // Removed before it closes, so that stop() never shuts down a reused descriptor number.
    std::lock_guard lock(mutex_);
    connections_.erase(client.get());
  }
  client.reset();
  if (options_.on_disconnect)
    options_.on_disconnect(caller.connection);
}

bool Server::serveOne(int fd, const CallerIdentity& caller) {
  // An idle client may stay as long as it likes; once a frame starts, it must arrive whole
  // within the transaction limit.
  if (waitReadable(fd, kNoDeadline) != kOk)
    return false;
  wire::FrameHeader request;
  std::vector<uint8_t> payload;
  if (readFrame(fd, Clock::now() + limit_, &request, &payload) != kOk)
    return false;
  if (request.kind != wire::FrameKind::kTransaction)
    return false;

  Parcel data;
  data.setData(payload);
  payload = {};
  Parcel reply;
  status_t status = kOk;
  {
    ScopedCallingIdentity identity(caller);
    sp<IBinder> target = request.target == wire::kRegistryHandle
                             ? options_.root
                             : ObjectDirectory::instance().findLocal(request.target);
    status = target == nullptr ? kNameNotFound
                               : target->sendTransaction(request.code, data, &reply, request.flags);
  }
  if (status == kOk && reply.dataSize() > wire::kMaxParcelBytes)
    status = kTooLarge;

  const wire::FrameHeader answer{.kind = wire::FrameKind::kReply,
                                 .length = 0,
                                 .target = 0,
                                 .code = static_cast<uint32_t>(status),
                                 .flags = 0};
  const std::span<const uint8_t> bytes = status == kOk ? reply.data() : std::span<const uint8_t>();
  return writeFrame(fd, answer, bytes, Clock::now() + limit_) == kOk;
}

}  // namespace quenda
