// Acceptor: up to accepts_per_turn clients at the end of each turn, each admitted or closed.
#include "runtime/serving/acceptor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <utility>

#include "quenda/caller_text.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// Out of descriptors or memory: accepting again at once would only spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// Whether the client of socket has closed its end: nothing sent to it can be read any more.
bool peerHasHungUp(int socket) {
  pollfd entry{socket, 0, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

bool isResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

Acceptor::Acceptor(EventLoop& loop, Options options, Count count, Take take)
    : loop_(loop), options_(std::move(options)), count_(std::move(count)), take_(std::move(take)) {}

status_t Acceptor::start(UniqueFd listener) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return -errno;
  listener_ = std::move(listener);
  return loop_.add(listener_.get(), EPOLLIN, [this](uint32_t) { pending_ = true; });
}

void Acceptor::stop() {
  if (!listener_.valid())
    return;
  loop_.remove(listener_.get());
  listener_.reset();
}

std::optional<Clock::time_point> Acceptor::endTurn() {
  if (std::exchange(pending_, false))
    acceptQueued();
  if (accepting_)
    return std::nullopt;
  if (Clock::now() >= retry_at_)
    setAccepting(true);
  return accepting_ ? std::nullopt : std::optional(retry_at_);
}

// The queue is drained each turn, up to accepts_per_turn, so that no user's connect rate
// fills it for the others: a connection over its user's share costs an accept and a close,
// and nothing is read from it.
void Acceptor::acceptQueued() {
  for (int i = 0; i < options_.fixed.accepts_per_turn && listener_.valid(); ++i) {
    UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (isResourceShortage(errno)) {
        setAccepting(false);
        retry_at_ = Clock::now() + kAcceptRetry;
      }
      return;  // EAGAIN: nobody is waiting
    }
    admit(std::move(socket));
  }
}

// Where hung-up clients are dropped, one that connected, sent and closed while it waited in
// the queue costs no more than an accept, and never reaches the loop's watch list, where every
// later client's first request would queue behind it. Closing at once tells a refused client.
void Acceptor::admit(UniqueFd socket) {
  if (options_.fixed.drop_hung_up_clients && peerHasHungUp(socket.get()))
    return;
  CallerIdentity identity;
  if (peerCredentials(socket.get(), &identity) != kOk)
    return;
  if (const size_t connected = count_(); connected >= options_.max_connections) {
    if (options_.log) {
      options_.log("refused the client " + describeCaller(identity) + ": " +
                   std::to_string(connected) + " clients are connected, the limit");
    }
    return;
  }
  ClientRules* rules = options_.rules;
  if (rules != nullptr && !rules->admit(socket.get(), identity))
    return;
  if (!take_(std::move(socket), identity) && rules != nullptr)
    rules->release(identity);
}

void Acceptor::setAccepting(bool accepting) {
  if (accepting == accepting_ || !listener_.valid())
    return;
  if (loop_.modify(listener_.get(), accepting ? EPOLLIN : 0u) == kOk)
    accepting_ = accepting;
}

}  // namespace quenda
