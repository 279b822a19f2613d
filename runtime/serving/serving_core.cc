// ServingCore: accepting, reading, dispatching and replying on the event loop. A connection is
// in one of three states: reading (watched for input), waiting for its answer (watched only
// for hang-up, so a client that goes away is noticed and its request dropped), and writing
// its reply (watched for room to write). Closing a connection always tells on_disconnect
// before anything else runs.
#include "runtime/serving/serving_core.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/reply_later.h"
#include "base/wire_format.h"
#include "quenda/caller_text.h"
#include "quenda/object_directory.h"
#include "quenda/status.h"
#include "runtime/io/unix_socket.h"
#include "runtime/serving/transaction_step.h"
#include "runtime/serving/worker_replies.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// Connection ids are unique in the process, across servers, so that whoever keys state by
// them (the registry) never confuses two clients. 0 means "inside this process".
std::atomic<uint64_t> g_next_connection{1};

// What a user's requests answered on the loop may produce per turn, in reply bytes: users
// take turns by the cost of what they ask, so a user asking for whole listing pages waits
// several turns for each while one asking small questions gets many answered per turn.
constexpr int64_t kLoopTurnBytes = 64 * 1024;
// The least a request costs, whatever its reply: reading and answering it is not free.
constexpr int64_t kLoopRequestBytes = 256;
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

int millisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now)
    return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

}  // namespace

struct ServingCore::Peer {
  enum class State { kReading, kWaiting, kWriting };

  // The connection's socket and all in flight on it. A worker that answers the connection
  // holds it meanwhile (moved, never shared: one owner at a time), so the descriptor stays
  // open, and its number unused by another, for as long as the worker may write to it.
  std::shared_ptr<FrameStream> stream;
  int fd = -1;  // the stream's socket, which the loop watches while a worker holds it
  CallerIdentity identity;
  State state = State::kReading;
  uint32_t watched = EPOLLIN;
  // The request waiting for its turn on the loop, and its object.
  std::optional<Frame> request;
  sp<IBinder> target;
  uint64_t ticket = 0;  // the request's job while it waits on the pool
  size_t charged = 0;   // reply bytes charged to the user, until the client has read them
  uint64_t frames = 0;  // frames completed; tells a stale partial-frame entry apart
  bool held = false;    // the root object holds the request, to answer it later
  bool oneway = false;  // the request on the pool is one-way: it runs even if the client goes
};

// Replies made on workers, handed to the loop thread. Shared with the jobs, so a job that
// finishes after the core is gone still has somewhere to put its reply.
struct ServingCore::Completions {
  struct Done {
    uint64_t peer;
    // The connection's stream, when the worker held it: its last reply queued (and perhaps
    // partly sent), and whatever it read but did not answer.
    std::shared_ptr<FrameStream> stream;
    ReplyFrame reply;  // the reply to send, when the worker did not hold the stream
  };

  void post(Done finished) {
    std::lock_guard lock(mutex);
    // The loop reads the eventfd before it takes the list, so one wake-up per batch is enough.
    if (done.empty()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(event.get(), &one, sizeof(one));
    }
    done.push_back(std::move(finished));
  }

  std::mutex mutex;
  std::vector<Done> done;  // guarded by mutex
  UniqueFd event;
};

ServingCore::ServingCore(EventLoop& loop, Options options)
    : loop_(loop),
      options_(std::move(options)),
      completions_(std::make_shared<Completions>()),
      trace_(loop, TraceSessions::Options{.owner = ::geteuid()},
             [this](uint64_t connection, status_t status, std::span<const uint8_t> payload) {
               answerLater(connection, status, payload);
             }) {
  loop_.setBeforeWait([this] { return beforeWait(); });
  loop_.setSpinBeforeSleep(options_.loop_spin);
}

ServingCore::~ServingCore() {
  shutdown();
  if (completions_->event.valid())
    loop_.remove(completions_->event.get());
  loop_.setBeforeWait(nullptr);
}

status_t ServingCore::start(UniqueFd listener) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return -errno;
  completions_->event.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!completions_->event.valid())
    return -errno;
  if (status_t status =
          loop_.add(completions_->event.get(), EPOLLIN, [this](uint32_t) { drainCompletions(); });
      status != kOk) {
    return status;
  }
  listener_ = std::move(listener);
  return loop_.add(listener_.get(), EPOLLIN, [this](uint32_t) { onListenerReady(); });
}

void ServingCore::shutdown() {
  if (listener_.valid()) {
    loop_.remove(listener_.get());
    listener_.reset();
  }
  std::vector<uint64_t> ids;
  ids.reserve(peers_.size());
  for (const auto& [id, peer] : peers_)
    ids.push_back(id);
  for (uint64_t id : ids)
    closePeer(id);
  loop_queues_.clear();
  loop_allowances_.clear();
  loop_turns_.clear();
  partial_frames_.clear();
  held_input_.clear();
}

// The queue is drained each turn, up to accepts_per_turn, so that no user's connect rate
// fills it for the others: a connection over its user's share costs an accept and a close,
// and nothing is read from it. Where hung-up clients are dropped, one that connected, sent
// and closed while it waited in the queue costs no more, and never reaches the loop's watch
// list, where every later client's first request would queue behind it.
void ServingCore::acceptQueued() {
  for (int i = 0; i < options_.accepts_per_turn && listener_.valid(); ++i) {
    UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (isResourceShortage(errno)) {
        // Until a connection closes or a moment has passed; meanwhile clients wait in the
        // listener's queue.
        setAccepting(false);
        retry_accept_at_ = Clock::now() + kAcceptRetry;
      }
      return;  // EAGAIN: nobody is waiting
    }
    if (options_.drop_hung_up_clients && peerHasHungUp(socket.get()))
      continue;
    CallerIdentity identity;
    if (peerCredentials(socket.get(), &identity) != kOk)
      continue;
    if (peers_.size() >= options_.max_connections) {
      if (options_.log) {
        options_.log("refused the client " + describeCaller(identity) + ": " +
                     std::to_string(peers_.size()) + " clients are connected, the limit");
      }
      continue;  // closing at once tells the client it was refused
    }
    if (options_.accounts != nullptr && !options_.accounts->chargeConnection(identity)) {
      if (options_.log) {
        options_.log("refused the client " + describeCaller(identity) +
                     ": its user is at its connection quota");
      }
      continue;
    }
    if (options_.send_buffer_bytes > 0) {
      // Only a hint: a connection with the kernel's default buffer is served all the same.
      (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &options_.send_buffer_bytes,
                         sizeof(options_.send_buffer_bytes));
    }
    identity.connection = g_next_connection.fetch_add(1, std::memory_order_relaxed);
    const uint64_t id = identity.connection;
    auto peer = std::make_unique<Peer>();
    peer->fd = socket.get();
    peer->stream = std::make_shared<FrameStream>(std::move(socket), options_.descriptor_limit);
    peer->identity = identity;
    if (loop_.add(peer->fd, EPOLLIN, [this, id](uint32_t events) { onPeerReady(id, events); }) !=
        kOk) {
      if (options_.accounts != nullptr)
        options_.accounts->releaseConnection(identity);
      continue;
    }
    peers_.emplace(id, std::move(peer));
    connection_count_.store(peers_.size(), std::memory_order_relaxed);
  }
}

void ServingCore::setAccepting(bool accepting) {
  if (accepting == accepting_ || !listener_.valid())
    return;
  if (loop_.modify(listener_.get(), accepting ? EPOLLIN : 0u) == kOk)
    accepting_ = accepting;
}

void ServingCore::onPeerReady(uint64_t id, uint32_t events) {
  const auto found = peers_.find(id);
  if (found == peers_.end())
    return;
  Peer& peer = *found->second;
  const bool hung_up = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if (hung_up && (peer.state != Peer::State::kReading || options_.drop_hung_up_clients)) {
    closePeer(id);  // nobody is left to read the answer
    return;
  }
  if (peer.state == Peer::State::kWriting && (events & EPOLLOUT) != 0) {
    sendReply(peer);
    return;
  }
  if (peer.state == Peer::State::kReading && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0)
    readFrom(peer);
}

void ServingCore::readFrom(Peer& peer) {
  FrameStream& stream = *peer.stream;
  const bool was_partial = stream.bufferedBytes() > 0;
  std::optional<Frame> frame;
  if (const status_t status = stream.receive(&frame); status != kOk) {
    logStreamFailure(peer);
    closePeer(peer.identity.connection);  // nothing after a broken frame can be trusted
    return;
  }
  if (!frame.has_value()) {
    if (!was_partial && stream.bufferedBytes() > 0) {
      partial_frames_.push_back(
          {Clock::now() + options_.partial_frame_limit, peer.identity.connection, peer.frames});
    }
    return;
  }
  ++peer.frames;
  dispatch(peer, std::move(*frame));
}

void ServingCore::logStreamFailure(const Peer& peer) {
  if (!options_.log)
    return;
  const char* reason = nullptr;
  std::string status_text;
  switch (peer.stream->failureKind()) {
    case StreamFailure::kNone:
    case StreamFailure::kClosed:
      return;
    case StreamFailure::kUnwantedDescriptors:
      reason = "descriptors sent where none are taken";
      break;
    case StreamFailure::kTooManyDescriptors:
      reason = "more descriptors than a frame may carry";
      break;
    case StreamFailure::kBadFrame:
      status_text = statusToString(peer.stream->failure());
      reason = status_text.c_str();
      break;
  }
  options_.log("protocol error from " + describeCaller(peer.identity) + ": " + reason +
               "; connection closed");
}

void ServingCore::dispatch(Peer& peer, Frame frame) {
  if (frame.header.kind != wire::FrameKind::kTransaction) {
    closePeer(peer.identity.connection);  // a client has nothing to answer
    return;
  }
  sp<IBinder> target = frame.header.target == wire::kRegistryHandle
                           ? options_.root
                           : ObjectDirectory::instance().findLocal(frame.header.target);
  peer.state = Peer::State::kWaiting;
  // (A one-way trace request has nobody to answer to: its object refuses it, silently.)
  if (frame.header.code == kTraceTransaction && target != nullptr &&
      (frame.header.flags & kFlagOneway) == 0) {
    ReplyFrame reply;
    status_t status = kOk;
    std::vector<uint8_t> payload;
    if (trace_.onRequest(peer.identity, frame.payload, &status, &payload)) {
      holdRequest(peer);
      return;
    }
    encodeReplyFrame(status, payload, &reply.bytes);
    startReply(peer, std::move(reply));
    return;
  }
  // Unknown handles and the descriptor query need no handler: answered now, whatever
  // the object's handlers are doing.
  const bool answer_now = target == nullptr || (frame.header.code == kInterfaceQueryTransaction &&
                                                target->localObject() != nullptr);
  if (answer_now) {
    ReplyFrame reply;
    answerTransaction(target.get(), peer.identity, frame.header, frame.payload,
                      std::move(frame.descriptors), &reply);
    startReply(peer, std::move(reply));
    return;
  }

  if (options_.pool == nullptr || (options_.root_on_loop && target == options_.root)) {
    // Answered before the loop waits again (the queues keep the wait's timeout at zero), so
    // the socket stays watched: what a pipelining client sends meanwhile is left unread while
    // the peer is not reading, and two epoll_ctl calls per request are saved.
    peer.request = std::move(frame);
    peer.target = std::move(target);
    std::deque<uint64_t>& queue = loop_queues_[peer.identity.uid];
    if (queue.empty())
      loop_turns_.push_back(peer.identity.uid);
    queue.push_back(peer.identity.connection);
    return;
  }

  // A worker may take long: input is not watched meanwhile, or the loop would wake for it on
  // every turn.
  if (peer.watched != 0) {
    if (loop_.modify(peer.fd, 0) != kOk) {
      closePeer(peer.identity.connection);
      return;
    }
    peer.watched = 0;  // hang-ups and errors still report
  }

  // Its sender took a written frame for a delivered call: it runs whether or not the sender
  // is still there.
  peer.oneway = (frame.header.flags & kFlagOneway) != 0;
  auto request = std::make_shared<Frame>(std::move(frame));
  const CallerIdentity caller = peer.identity;
  std::shared_ptr<Completions> completions = completions_;
  // The worker takes the stream and sends the reply itself, sparing the client a wait for the
  // loop, unless the bytes must first be charged to the user. It may then answer the
  // client's next requests too, unless the client already sent more (held in the stream),
  // which must come first.
  std::shared_ptr<FrameStream> stream;
  if (options_.accounts == nullptr)
    stream = std::move(peer.stream);
  const bool follow_up = stream != nullptr && !stream->holdsInput() &&
                         options_.follow_up_wait > std::chrono::microseconds::zero();
  WorkerPool* pool = options_.pool;
  const std::chrono::microseconds wait = options_.follow_up_wait;
  IBinder* key = target.get();
  peer.ticket = pool->submit(
      key, [target, caller, request, completions, stream, follow_up, pool, wait]() mutable {
        ReplyFrame reply;
        answerTransaction(target.get(), caller, request->header, request->payload,
                          std::move(request->descriptors), &reply);
        if (stream == nullptr) {
          completions->post({caller.connection, nullptr, std::move(reply)});
          return;
        }
        stream->queue(std::move(reply));
        if (stream->flush() == FrameStream::Flush::kDone && follow_up) {
          FollowUp follow;
          follow.target = target;
          follow.handle = request->header.target;
          follow.caller = caller;
          follow.wait = wait;
          follow.others_waiting = [pool] { return pool->queuedCount() > 0; };
          follow.pool = pool;
          serveFollowUps(follow, *stream);
        }
        completions->post({caller.connection, std::move(stream), {}});
      });
  if (peer.ticket == 0)
    closePeer(peer.identity.connection);  // serving is stopping
}

void ServingCore::startReply(Peer& peer, ReplyFrame reply) {
  if (options_.accounts != nullptr) {
    settleCharge(peer);
    if (options_.accounts->chargeOutput(peer.identity.uid, reply.bytes.size())) {
      peer.charged += reply.bytes.size();
    } else {
      encodeReplyFrame(kNoMemory, {}, &reply.bytes);  // a header alone is never charged
      reply.descriptors.clear();
    }
  }
  peer.stream->queue(std::move(reply));
  sendReply(peer);
}

void ServingCore::settleCharge(Peer& peer) {
  if (peer.charged == 0)
    return;
  // The bytes the kernel holds for the client are its unread ones (with the kernel's own
  // bookkeeping, which only makes this err on the side of keeping the charge).
  int unread = 0;
  if (::ioctl(peer.fd, SIOCOUTQ, &unread) != 0)
    return;  // kept until the connection closes
  const size_t kept = std::min(peer.charged, static_cast<size_t>(std::max(unread, 0)));
  if (kept < peer.charged)
    options_.accounts->releaseOutput(peer.identity.uid, peer.charged - kept);
  peer.charged = kept;
}

void ServingCore::sendReply(Peer& peer) {
  peer.state = Peer::State::kWriting;
  switch (peer.stream->flush()) {
    case FrameStream::Flush::kFailed:
      closePeer(peer.identity.connection);
      return;
    case FrameStream::Flush::kFull:
      if (peer.watched != EPOLLOUT) {
        if (loop_.modify(peer.fd, EPOLLOUT) != kOk) {
          closePeer(peer.identity.connection);
          return;
        }
        peer.watched = EPOLLOUT;
      }
      return;
    case FrameStream::Flush::kDone:
      break;
  }

  // The reply stays charged: the kernel may hold it until the client reads it (settleCharge).
  peer.state = Peer::State::kReading;
  if (peer.watched != EPOLLIN) {
    if (loop_.modify(peer.fd, EPOLLIN) != kOk) {
      closePeer(peer.identity.connection);
      return;
    }
    peer.watched = EPOLLIN;
  }
  // What the client sent meanwhile is read on a later step of this turn, not from here: a
  // client that pipelines many small requests must not make one call answer them all.
  if (peer.stream->holdsInput())
    held_input_.push_back(peer.identity.connection);
}

void ServingCore::closePeer(uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end())
    return;
  std::unique_ptr<Peer> peer = std::move(found->second);
  peers_.erase(found);
  connection_count_.store(peers_.size(), std::memory_order_relaxed);
  loop_.remove(peer->fd);
  // A worker holds the stream (or its job, queued, does): the client learns now, not when the
  // worker is done. Before the job is cancelled, which closes the socket, so that the number
  // shut down is still this client's.
  if (peer->stream == nullptr)
    ::shutdown(peer->fd, SHUT_RDWR);
  if (peer->ticket != 0 && options_.pool != nullptr && !peer->oneway)
    options_.pool->cancel(peer->ticket);
  if (options_.accounts != nullptr) {
    if (peer->charged > 0)
      options_.accounts->releaseOutput(peer->identity.uid, peer->charged);
    options_.accounts->releaseConnection(peer->identity);
  }
  peer->stream.reset();  // closes it, unless a worker holds it
  setAccepting(true);    // a descriptor is free again
  trace_.onDisconnect(id);
  if (options_.on_disconnect)
    options_.on_disconnect(peer->identity);
}

void ServingCore::drainCompletions() {
  uint64_t count;
  [[maybe_unused]] const ssize_t ignored = ::read(completions_->event.get(), &count, sizeof(count));
  std::vector<Completions::Done> done;
  {
    std::lock_guard lock(completions_->mutex);
    done.swap(completions_->done);
  }
  for (Completions::Done& finished : done) {
    const auto found = peers_.find(finished.peer);
    if (found == peers_.end())
      continue;  // the client went while its handler ran
    Peer& peer = *found->second;
    if (peer.state != Peer::State::kWaiting || peer.ticket == 0)
      continue;
    peer.ticket = 0;
    if (finished.stream == nullptr) {
      startReply(peer, std::move(finished.reply));
      continue;
    }
    peer.stream = std::move(finished.stream);
    if (peer.stream->failureKind() != StreamFailure::kNone) {
      logStreamFailure(peer);
      closePeer(finished.peer);
      continue;
    }
    // A frame the worker began but did not finish reading gets the same time limit as one
    // the loop began.
    ++peer.frames;
    if (peer.stream->bufferedBytes() > 0) {
      partial_frames_.push_back(
          {Clock::now() + options_.partial_frame_limit, peer.identity.connection, peer.frames});
    }
    sendReply(peer);
  }
}

void ServingCore::runLoopRound() {
  for (size_t turns = loop_turns_.size(); turns > 0; --turns) {
    const uid_t uid = loop_turns_.front();
    loop_turns_.pop_front();
    std::deque<uint64_t>& queue = loop_queues_[uid];
    int64_t& allowance = loop_allowances_[uid];
    allowance += kLoopTurnBytes;
    while (!queue.empty() && allowance > 0) {
      const auto found = peers_.find(queue.front());
      queue.pop_front();
      if (found == peers_.end() || !found->second->request.has_value())
        continue;  // closed while it waited
      Peer& peer = *found->second;
      Frame request = std::move(*peer.request);
      peer.request.reset();
      sp<IBinder> target = std::move(peer.target);
      ReplyFrame reply;
      answerTransaction(target.get(), peer.identity, request.header, request.payload,
                        std::move(request.descriptors), &reply);
      allowance -= std::max(kLoopRequestBytes, static_cast<int64_t>(reply.bytes.size()));
      if (isReplyLater(reply.bytes)) {
        holdRequest(peer);
        continue;
      }
      startReply(peer, std::move(reply));
    }
    if (queue.empty()) {
      // A user that has nothing waiting keeps no credit (nor debt) for later.
      loop_queues_.erase(uid);
      loop_allowances_.erase(uid);
    } else if (std::find(loop_turns_.begin(), loop_turns_.end(), uid) == loop_turns_.end()) {
      // (A reply that went out at once may have let the user's next request in, which put
      // the user in line already.)
      loop_turns_.push_back(uid);
    }
  }
}

bool ServingCore::isReplyLater(std::span<const uint8_t> reply) {
  wire::FrameHeader header;
  return reply.size() == wire::kFrameHeaderSize &&
         wire::decodeFrameHeader(reply.first<wire::kFrameHeaderSize>(), &header) == kOk &&
         header.code == static_cast<uint32_t>(kReplyLater);
}

// A held request leaves its connection watched for hang-ups only: what the client may send
// meanwhile waits, as it does for any answer.
void ServingCore::holdRequest(Peer& peer) {
  peer.held = true;
  if (peer.watched != 0) {
    if (loop_.modify(peer.fd, 0) != kOk) {
      closePeer(peer.identity.connection);
      return;
    }
    peer.watched = 0;
  }
}

void ServingCore::answerLater(uint64_t connection, status_t status,
                              std::span<const uint8_t> payload) {
  const auto found = peers_.find(connection);
  if (found == peers_.end() || !found->second->held)
    return;
  Peer& peer = *found->second;
  peer.held = false;
  ReplyFrame reply;
  encodeReplyFrame(status, payload, &reply.bytes);
  startReply(peer, std::move(reply));
}

void ServingCore::expirePartialFrames(Clock::time_point now) {
  while (!partial_frames_.empty() && partial_frames_.front().deadline <= now) {
    const PartialFrame entry = partial_frames_.front();
    partial_frames_.pop_front();
    const auto found = peers_.find(entry.peer);
    if (found == peers_.end())
      continue;
    const Peer& peer = *found->second;
    if (peer.frames != entry.frame || peer.stream == nullptr || peer.stream->bufferedBytes() == 0)
      continue;  // that frame completed in time (or a worker holds the connection)
    if (options_.log) {
      options_.log("closed the connection of " + describeCaller(peer.identity) +
                   ": a frame left incomplete for " +
                   std::to_string(options_.partial_frame_limit.count()) + " ms");
    }
    closePeer(entry.peer);
  }
}

void ServingCore::readHeldInput() {
  std::vector<uint64_t> ready;
  ready.swap(held_input_);
  for (uint64_t id : ready) {
    const auto found = peers_.find(id);
    if (found != peers_.end() && found->second->state == Peer::State::kReading &&
        found->second->stream != nullptr)
      readFrom(*found->second);
  }
}

int ServingCore::beforeWait() {
  readHeldInput();
  runLoopRound();
  if (std::exchange(accept_pending_, false))
    acceptQueued();
  const Clock::time_point now = Clock::now();
  expirePartialFrames(now);
  if (!accepting_ && now >= retry_accept_at_)
    setAccepting(true);
  if (!loop_turns_.empty() || !held_input_.empty())
    return 0;
  std::optional<Clock::time_point> next;
  if (!partial_frames_.empty())
    next = partial_frames_.front().deadline;
  if (!accepting_ && (!next.has_value() || retry_accept_at_ < *next))
    next = retry_accept_at_;
  return next.has_value() ? millisecondsUntil(*next, now) : -1;
}

}  // namespace quenda
