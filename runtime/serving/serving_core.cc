// ServingCore: reading, routing and replying on the event loop. A connection is
// in one of three states: reading (watched for input), waiting for its answer (watched only
// for hang-up, so a client that goes away is noticed and its request dropped), and writing
// its reply (watched for room to write). Closing a connection always tells on_disconnect
// before anything else runs.
#include "runtime/serving/serving_core.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/reply_later.h"
#include "base/wire_format.h"
#include "quenda/caller_text.h"
#include "quenda/object_directory.h"
#include "quenda/status.h"
#include "runtime/serving/pool_job.h"
#include "runtime/serving/transaction_step.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// Connection ids are unique in the process, across servers, so that whoever keys state by
// them (the registry) never confuses two clients. 0 means "inside this process".
std::atomic<uint64_t> g_next_connection{1};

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
  // The request waiting for its turn on the loop, and its object.
  std::optional<Frame> request;
  sp<IBinder> target;
  uint64_t ticket = 0;  // the request's job while it waits on the pool
  uint64_t frames = 0;  // frames completed; tells a stale partial-frame entry apart
  bool held = false;    // the root object holds the request, to answer it later
  bool oneway = false;  // the request on the pool is one-way: it runs even if the client goes
};

ServingCore::ServingCore(EventLoop& loop, Options options)
    : loop_(loop),
      options_(std::move(options)),
      fixed_(options_.rules != nullptr ? options_.rules->fixed() : ClientRules::Fixed{}),
      acceptor_(
          loop,
          Acceptor::Options{.max_connections = options_.max_connections,
                            .rules = options_.rules,
                            .fixed = fixed_,
                            .log = options_.log},
          [this] { return peers_.size(); },
          [this](UniqueFd socket, const CallerIdentity& peer) {
            return addPeer(std::move(socket), peer);
          }),
      hand_back_(std::make_shared<WorkerHandBack>()),
      trace_(loop, TraceSessions::Options{.owner = ::geteuid()},
             [this](uint64_t connection, status_t status, std::span<const uint8_t> payload) {
               answerLater(connection, status, payload);
             }) {
  loop_.setBeforeWait([this] { return beforeWait(); });
}

ServingCore::~ServingCore() {
  shutdown();
  if (hand_back_->fd() >= 0)
    loop_.remove(hand_back_->fd());
  loop_.setBeforeWait(nullptr);
}

status_t ServingCore::start(UniqueFd listener) {
  if (status_t status = hand_back_->open(); status != kOk)
    return status;
  if (status_t status =
          loop_.add(hand_back_->fd(), EPOLLIN, [this](uint32_t) { drainCompletions(); });
      status != kOk) {
    return status;
  }
  return acceptor_.start(std::move(listener));
}

void ServingCore::shutdown() {
  acceptor_.stop();
  std::vector<uint64_t> ids;
  ids.reserve(peers_.size());
  for (const auto& [id, peer] : peers_)
    ids.push_back(id);
  for (uint64_t id : ids)
    closePeer(id);
  loop_queue_.clear();
  partial_frames_.clear();
  held_input_.clear();
}

bool ServingCore::addPeer(UniqueFd socket, CallerIdentity identity) {
  identity.connection = g_next_connection.fetch_add(1, std::memory_order_relaxed);
  const uint64_t id = identity.connection;
  auto peer = std::make_unique<Peer>();
  peer->fd = socket.get();
  peer->stream = std::make_shared<FrameStream>(std::move(socket), fixed_.descriptor_limit);
  if (options_.rules != nullptr)
    peer->stream->chargeTo(options_.rules, identity.uid);
  peer->identity = identity;
  if (loop_.add(peer->fd, EPOLLIN, [this, id](uint32_t events) { onPeerReady(id, events); }) != kOk)
    return false;
  peers_.emplace(id, std::move(peer));
  connection_count_.store(peers_.size(), std::memory_order_relaxed);
  return true;
}

bool ServingCore::watchPeer(Peer& peer, uint32_t events) {
  if (loop_.modify(peer.fd, events) == kOk)
    return true;
  closePeer(peer.identity.connection);
  return false;
}

void ServingCore::onPeerReady(uint64_t id, uint32_t events) {
  const auto found = peers_.find(id);
  if (found == peers_.end())
    return;
  Peer& peer = *found->second;
  const bool hung_up = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if (hung_up && (peer.state != Peer::State::kReading || fixed_.drop_hung_up_clients)) {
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
    if (!was_partial && stream.bufferedBytes() > 0)
      watchPartialFrame(peer);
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
    answerTrace(peer, frame);
    return;
  }
  // Unknown handles and the descriptor query need no handler: answered now, whatever
  // the object's handlers are doing.
  if (target == nullptr ||
      (frame.header.code == kInterfaceQueryTransaction && target->localObject() != nullptr)) {
    answerNow(peer, target, std::move(frame));
    return;
  }
  if (options_.pool == nullptr || (fixed_.root_on_loop && target == options_.root)) {
    queueOnLoop(peer, std::move(target), std::move(frame));
    return;
  }
  submitToPool(peer, std::move(target), std::move(frame));
}

void ServingCore::answerTrace(Peer& peer, const Frame& frame) {
  status_t status = kOk;
  std::vector<uint8_t> payload;
  if (trace_.onRequest(peer.identity, frame.payload, &status, &payload)) {
    holdRequest(peer);
    return;
  }
  ReplyFrame& reply = peer.stream->nextOutput();
  encodeReplyFrame(status, payload, &reply.bytes);
  startReply(peer, reply);
}

void ServingCore::answerNow(Peer& peer, const sp<IBinder>& target, Frame frame) {
  ReplyFrame& reply = peer.stream->nextOutput();
  answerTransaction(target.get(), peer.identity, std::move(frame), &reply);
  startReply(peer, reply);
}

// Answered before the loop waits again (the queue keeps the wait's timeout at zero), so the
// socket stays watched: what a pipelining client sends meanwhile is left unread while the
// peer is not reading, and two changes of its watch per request are saved.
void ServingCore::queueOnLoop(Peer& peer, sp<IBinder> target, Frame frame) {
  peer.request = std::move(frame);
  peer.target = std::move(target);
  loop_queue_.push(peer.identity.uid, peer.identity.connection);
}

std::optional<size_t> ServingCore::answerQueued(uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end() || !found->second->request.has_value())
    return std::nullopt;  // closed while it waited
  Peer& peer = *found->second;
  Frame request = std::move(*peer.request);
  peer.request.reset();
  const sp<IBinder> target = std::move(peer.target);
  // What the client has read of earlier replies is released first, so that the room its user
  // has for this reply, which the object may ask before it makes a long one, is the room the
  // charge will find.
  peer.stream->releaseRead();
  ReplyFrame& reply = peer.stream->nextOutput();
  answerTransaction(target.get(), peer.identity, std::move(request), &reply);
  const size_t bytes = reply.bytes.size();
  if (isBareReply(reply.bytes, kReplyLater)) {
    (void)peer.stream->nextOutput();  // nothing goes out, and the request's descriptors close
    holdRequest(peer);
    return bytes;
  }
  const bool refused_by_object = isBareReply(reply.bytes, kNoMemory);
  // A request refused for its user's quota, by the object or by the charge, counts as a whole
  // turn: its refusal is cheap, yet a user at its quota, whose clients leave their replies
  // unread, gets one a turn, not hundreds that another user's request would wait behind.
  if (!startReply(peer, reply) || refused_by_object)
    return LoopQueue::kTurnBytes;
  return bytes;
}

// A worker may take long: input is not watched meanwhile, or the loop would wake for it on
// every turn (hang-ups and errors still report).
void ServingCore::submitToPool(Peer& peer, sp<IBinder> target, Frame frame) {
  if (!watchPeer(peer, 0))
    return;
  // Its sender took a written frame for a delivered call: it runs whether or not the sender
  // is still there.
  peer.oneway = (frame.header.flags & kFlagOneway) != 0;
  PoolJob job{.target = std::move(target),
              .caller = peer.identity,
              .request = std::make_shared<Frame>(std::move(frame)),
              .hand_back = hand_back_,
              .stream = nullptr,
              .follow_up = false,
              .pool = options_.pool};
  // The worker takes the stream unless its bytes must first be charged to the user. It may
  // then answer the next requests too, unless the client already sent more (held in the
  // stream) with a call that waits for its reply: a client that pipelines such calls gets one
  // answer a turn, as every other client does. One-way calls come many to a read, as their
  // sender writes them without waiting, and the worker runs them on, in order, without a
  // hand-over through the loop for each.
  if (options_.rules == nullptr)
    job.stream = std::move(peer.stream);
  job.follow_up = job.stream != nullptr && (peer.oneway || !job.stream->holdsInput());
  const void* key = job.target.get();
  peer.ticket = options_.pool->submit(key, std::move(job));
  if (peer.ticket == 0)
    closePeer(peer.identity.connection);  // serving is stopping
}

bool ServingCore::startReply(Peer& peer, ReplyFrame& reply) {
  const bool charged = peer.stream->charge(reply.bytes.size());
  if (!charged) {
    encodeReplyFrame(kNoMemory, {}, &reply.bytes);  // a header alone is never charged
    reply.descriptors.clear();
  }
  sendReply(peer);
  return charged;
}

void ServingCore::sendReply(Peer& peer) {
  peer.state = Peer::State::kWriting;
  switch (peer.stream->flush()) {
    case FrameStream::Flush::kFailed:
      closePeer(peer.identity.connection);
      return;
    case FrameStream::Flush::kFull:
      (void)watchPeer(peer, EPOLLOUT);
      return;
    case FrameStream::Flush::kDone:
      break;
  }
  // The reply stays charged: the kernel may hold it until the client reads it
  // (FrameStream::charge).
  peer.state = Peer::State::kReading;
  if (!watchPeer(peer, EPOLLIN))
    return;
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
  if (options_.rules != nullptr)
    options_.rules->release(peer->identity);
  peer->stream.reset();  // closes it, releasing its charge, unless a worker holds it
  acceptor_.resume();    // a descriptor is free again
  trace_.onDisconnect(id);
  if (options_.on_disconnect)
    options_.on_disconnect(peer->identity);
}

void ServingCore::drainCompletions() {
  hand_back_->take(&completions_);
  for (WorkerHandBack::Done& finished : completions_) {
    const auto found = peers_.find(finished.peer);
    if (found == peers_.end())
      continue;  // the client went while its handler ran
    Peer& peer = *found->second;
    if (peer.state != Peer::State::kWaiting || peer.ticket == 0)
      continue;
    peer.ticket = 0;
    takeBack(peer, std::move(finished.stream), std::move(finished.reply));
  }
  completions_.clear();  // what went unclaimed closes now, not at the next batch
}

void ServingCore::takeBack(Peer& peer, std::shared_ptr<FrameStream> stream, ReplyFrame reply) {
  if (stream == nullptr) {
    ReplyFrame& output = peer.stream->nextOutput();
    output = std::move(reply);
    startReply(peer, output);
    return;
  }
  peer.stream = std::move(stream);
  if (peer.stream->failureKind() != StreamFailure::kNone) {
    logStreamFailure(peer);
    closePeer(peer.identity.connection);
    return;
  }
  // A frame the worker began but did not finish reading gets the same time limit as one
  // the loop began.
  ++peer.frames;
  if (peer.stream->bufferedBytes() > 0)
    watchPartialFrame(peer);
  sendReply(peer);
}

bool ServingCore::isBareReply(std::span<const uint8_t> reply, status_t status) {
  wire::FrameHeader header;
  return reply.size() == wire::kFrameHeaderSize &&
         wire::decodeFrameHeader(reply.first<wire::kFrameHeaderSize>(), &header) == kOk &&
         header.code == static_cast<uint32_t>(status);
}

// A held request leaves its connection watched for hang-ups only: what the client may send
// meanwhile waits, as it does for any answer.
void ServingCore::holdRequest(Peer& peer) {
  peer.held = true;
  (void)watchPeer(peer, 0);
}

void ServingCore::answerLater(uint64_t connection, status_t status,
                              std::span<const uint8_t> payload) {
  const auto found = peers_.find(connection);
  if (found == peers_.end() || !found->second->held)
    return;
  Peer& peer = *found->second;
  peer.held = false;
  ReplyFrame& reply = peer.stream->nextOutput();
  encodeReplyFrame(status, payload, &reply.bytes);
  startReply(peer, reply);
}

void ServingCore::watchPartialFrame(const Peer& peer) {
  partial_frames_.push_back(
      {Clock::now() + options_.partial_frame_limit, peer.identity.connection, peer.frames});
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
  if (!loop_queue_.empty())
    loop_queue_.runRound([this](uint64_t id) { return answerQueued(id); });
  std::optional<Clock::time_point> next = acceptor_.endTurn();
  const Clock::time_point now = Clock::now();
  expirePartialFrames(now);
  if (!loop_queue_.empty() || !held_input_.empty())
    return 0;
  if (!partial_frames_.empty() && (!next.has_value() || partial_frames_.front().deadline < *next))
    next = partial_frames_.front().deadline;
  return next.has_value() ? millisecondsUntil(*next, now) : -1;
}

}  // namespace quenda
