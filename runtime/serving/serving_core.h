// ServingCore: the one serving stack, for service processes and the registry daemon alike. On
// an EventLoop it accepts clients, reads their frames without a thread per connection, answers
// each transaction and writes the reply, and closes connections that break the protocol.
//
// Frames alternate on a connection: its next request is read only once its reply has gone
// out, so one client can never make the process hold more than one reply for it, and a
// pipelining client simply waits. Where a transaction runs:
//   - the descriptor query and unknown handles: at once, on the loop thread;
//   - the trace transaction, for any object: on the loop thread, held until there are calls
//     to report (trace_sessions.h);
//   - the root object, when root_on_loop is set (the registry in its daemon): on the loop
//     thread, users in turn by the bytes their answers produce, so one busy user cannot
//     starve the others; it may hold a request and answer it later (answerLater);
//   - every other object: on the worker pool, which bounds the workers one object can take.
// A queued request whose client has gone is cancelled before a worker starts it. A connection
// that holds an incomplete frame for longer than partial_frame_limit is closed; an idle one
// costs its descriptor and nothing else. Each turn ends with up to accepts_per_turn accepts
// (by default the whole listener queue; the registry takes a few dozen a turn). Out of
// descriptors, the core stops accepting until a connection closes (clients wait in the
// listener's queue instead of being refused).
//
// Everything runs on the loop's thread except the handlers on the pool, which hand their
// replies back through an eventfd. connectionCount() may be read from any thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "quenda/status.h"
#include "runtime/io/frame_decoder.h"
#include "runtime/io/frame_stream.h"
#include "runtime/serving/event_loop.h"
#include "runtime/serving/trace_sessions.h"
#include "runtime/serving/transaction_step.h"
#include "runtime/serving/worker_pool.h"

namespace quenda {

class ServingCore {
 public:
  // What each user may hold; the registry daemon charges connections and pending reply bytes
  // to the peer's user here. Called on the loop thread only.
  class Accounts {
   public:
    virtual ~Accounts() = default;
    // True when peer's user may open one more connection; it is then charged for it.
    [[nodiscard]] virtual bool chargeConnection(const CallerIdentity& peer) = 0;
    virtual void releaseConnection(const CallerIdentity& peer) = 0;
    // True when uid may have bytes more waiting to be sent; they are then charged. A reply's
    // bytes stay charged until its client has read them, not only until they have left the
    // process: a reply that fits the socket's buffer would otherwise let a client that never
    // reads hold that much of the kernel's memory on every connection, uncounted. What was
    // read is released at the connection's next reply, the rest when it closes.
    [[nodiscard]] virtual bool chargeOutput(uid_t uid, size_t bytes) = 0;
    virtual void releaseOutput(uid_t uid, size_t bytes) = 0;
  };

  struct Options {
    // The object at handle 0; handles from 1 are looked up in the process's object directory.
    sp<IBinder> root;
    bool root_on_loop = false;
    // Runs the transactions that do not run on the loop; null: they all run on the loop.
    WorkerPool* pool = nullptr;
    size_t max_connections = std::numeric_limits<size_t>::max();
    // Connections accepted per turn at most: enough to empty the listener's queue, so that a
    // turn drains it, yet a client connecting as fast as the loop accepts cannot keep the
    // loop accepting while the clients it already has wait.
    int accepts_per_turn = SOMAXCONN;
    std::chrono::milliseconds partial_frame_limit{10'000};
    Accounts* accounts = nullptr;  // not owned; may be null
    // How many descriptors a frame may carry. A server that takes few (the registry: one, a
    // registrant's proof of its endpoint) says so, so that no client can make it hold a
    // frame's worth per connection: more is then a protocol error.
    size_t descriptor_limit = wire::kMaxParcelDescriptors;
    // Whether a client that has hung up is closed at once, its unread requests dropped: at
    // accept, before anything is read from it, and at its next event. Only for a server whose
    // every request wants an answer (the registry); a service may be sent one-way requests
    // that still count after their sender has gone.
    bool drop_hung_up_clients = false;
    // The send buffer asked for each accepted connection (SO_SNDBUF; the kernel doubles it
    // for its bookkeeping and caps it at net.core.wmem_max); zero keeps the kernel's default.
    // For a server whose large replies should go out in one write: with the default, a reply
    // of a quarter of a megabyte waits for its reader to take most of the first part before
    // the rest goes, and each such wait is a wake-up of both sides, which costs a scheduler
    // slice apiece while other work keeps the CPUs busy. What a client has not read stays
    // charged to its user all the same (see Accounts).
    int send_buffer_bytes = 0;
    // Runs on the loop thread once a connection has closed.
    std::function<void(const CallerIdentity& peer)> on_disconnect;
    // Receives one line for each client refused or dropped for a limit or a protocol error.
    std::function<void(const std::string& line)> log;
  };

  // REQUIRES: loop is initialised and outlives the core; options.pool, when set, too.
  ServingCore(EventLoop& loop, Options options);
  ~ServingCore();
  ServingCore(const ServingCore&) = delete;
  ServingCore& operator=(const ServingCore&) = delete;

  // Starts serving listener, a listening stream socket (made non-blocking here).
  [[nodiscard]] status_t start(UniqueFd listener);
  // Stops accepting and closes every connection; queued requests are dropped.
  void shutdown();

  size_t connectionCount() const { return connection_count_.load(std::memory_order_relaxed); }

  // Answers the request that the root object, run on the loop, held by returning
  // kReplyLater (base/reply_later.h): status, with payload when kOk. Nothing when that
  // connection has closed meanwhile, or holds no such request. Loop thread only.
  void answerLater(uint64_t connection, status_t status, std::span<const uint8_t> payload);

  struct Peer;
  struct Completions;

 private:
  // Accepting waits for the end of the turn: the requests of clients already connected are
  // answered first, so that a user who connects in a loop delays nobody's answer by a batch.
  void onListenerReady() { accept_pending_ = true; }
  void acceptQueued();
  void setAccepting(bool accepting);
  void onPeerReady(uint64_t id, uint32_t events);
  // Takes at most one frame from peer's stream (one bounded read) and dispatches it.
  void readFrom(Peer& peer);
  void logStreamFailure(const Peer& peer);
  void dispatch(Peer& peer, Frame frame);
  // Charges reply and sends it.
  void startReply(Peer& peer, ReplyFrame reply);
  // Releases what peer's client has read of its earlier replies; the rest stays charged.
  void settleCharge(Peer& peer);
  // Sends what the socket takes of peer's pending output; once it is all out the peer reads
  // again.
  void sendReply(Peer& peer);
  // Reads on for the connections whose streams held input when their replies went out.
  void readHeldInput();
  void closePeer(uint64_t id);
  void drainCompletions();
  // The work done before each wait: queued loop requests, expired partial frames, and the
  // retry of accepting. Gives the wait's timeout.
  int beforeWait();
  void runLoopRound();
  static bool isReplyLater(std::span<const uint8_t> reply);
  void holdRequest(Peer& peer);
  void expirePartialFrames(std::chrono::steady_clock::time_point now);

  EventLoop& loop_;
  const Options options_;
  UniqueFd listener_;
  bool accepting_ = true;
  bool accept_pending_ = false;
  std::chrono::steady_clock::time_point retry_accept_at_{};
  std::shared_ptr<Completions> completions_;
  std::unordered_map<uint64_t, std::unique_ptr<Peer>> peers_;
  std::atomic<size_t> connection_count_{0};
  // Requests for objects served on the loop, one queue per user, and the users in turn; each
  // user's allowance of reply bytes left in its turn (it may be owed from an earlier one).
  std::unordered_map<uid_t, std::deque<uint64_t>> loop_queues_;
  std::unordered_map<uid_t, int64_t> loop_allowances_;
  std::deque<uid_t> loop_turns_;
  struct PartialFrame {
    std::chrono::steady_clock::time_point deadline;
    uint64_t peer;
    uint64_t frame;
  };
  // In deadline order, since the limit is the same for every frame; stale entries are skipped.
  std::deque<PartialFrame> partial_frames_;
  // Connections whose stream held input once their reply was out: read before the next wait.
  std::vector<uint64_t> held_input_;
  // The trace transaction, answered here for every object (trace_sessions.h).
  TraceSessions trace_;
};

}  // namespace quenda
