// ServingCore: the one serving stack, for service processes and the registry daemon alike. On
// an EventLoop it accepts clients, reads their frames without a thread per connection, and
// routes each frame to what answers it; it writes the reply, and closes connections that break
// the protocol.
//
// Frames alternate on a connection: its next request is read only once its reply has gone
// out, so one client can never make the process hold more than one reply for it, and a
// pipelining client simply waits. Where a transaction runs:
//   - the descriptor query and unknown handles: at once, on the loop thread;
//   - the trace transaction, for any object: on the loop thread, held until there are calls
//     to report (trace_sessions.h);
//   - the root object, when the server's rules say so (the registry in its daemon): on the
//     loop thread, users in turn (loop_queue.h); it may hold a request and answer it later
//     (answerLater);
//   - every other object: on the worker pool, which bounds the workers one object can take.
// A queued request whose client has gone is cancelled before a worker starts it. A connection
// that holds an incomplete frame for longer than partial_frame_limit is closed; an idle one
// costs its descriptor and nothing else. Each turn ends with accepting (acceptor.h). What a
// server asks of its clients beyond the protocol (admission, charged output, descriptors per
// frame) is its ClientRules.
//
// Everything runs on the loop's thread except the handlers on the pool, which hand their
// replies back through an eventfd. connectionCount() may be read from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/ibinder.h"
#include "quenda/status.h"
#include "runtime/io/frame_decoder.h"
#include "runtime/io/frame_stream.h"
#include "runtime/serving/acceptor.h"
#include "runtime/serving/client_rules.h"
#include "runtime/serving/event_loop.h"
#include "runtime/serving/loop_queue.h"
#include "runtime/serving/pool_job.h"
#include "runtime/serving/trace_sessions.h"
#include "runtime/serving/transaction_step.h"
#include "runtime/serving/worker_pool.h"

namespace quenda {

class ServingCore {
 public:
  struct Options {
    // The object at handle 0; handles from 1 are looked up in the process's object directory.
    sp<IBinder> root;
    // Runs the transactions that do not run on the loop; null: they all run on the loop.
    WorkerPool* pool = nullptr;
    size_t max_connections = std::numeric_limits<size_t>::max();
    std::chrono::milliseconds partial_frame_limit{10'000};
    // The server's own rules for its clients (not owned); null: a service's (client_rules.h).
    ClientRules* rules = nullptr;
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

 private:
  // Serves a client the acceptor admitted; false when the loop cannot watch it.
  bool addPeer(UniqueFd socket, CallerIdentity identity);
  // Peer's connection watched for events; it is closed when that fails (false).
  bool watchPeer(Peer& peer, uint32_t events);
  void onPeerReady(uint64_t id, uint32_t events);
  // Takes at most one frame from peer's stream (one bounded read) and dispatches it.
  void readFrom(Peer& peer);
  void logStreamFailure(const Peer& peer);
  // Routes a frame to what answers it: the loop at once, the trace sessions, the loop's
  // queue, or the pool.
  void dispatch(Peer& peer, Frame frame);
  void answerTrace(Peer& peer, const Frame& frame);
  void answerNow(Peer& peer, const sp<IBinder>& target, Frame frame);
  void queueOnLoop(Peer& peer, sp<IBinder> target, Frame frame);
  void submitToPool(Peer& peer, sp<IBinder> target, Frame frame);
  // Answers the request peer holds for the loop: the reply's bytes, nothing when none waits.
  std::optional<size_t> answerQueued(uint64_t id);
  // Charges reply, the output of peer's stream (FrameStream::nextOutput), and sends it: false
  // when the charge refused it and the no-memory status went instead. peer may be closed
  // on return.
  bool startReply(Peer& peer, ReplyFrame& reply);
  // Sends what the socket takes of peer's pending output; once it is all out the peer reads
  // again.
  void sendReply(Peer& peer);
  // Reads on for the connections whose streams held input when their replies went out.
  void readHeldInput();
  void closePeer(uint64_t id);
  void drainCompletions();
  // Takes back the stream a worker held (or its reply) and sends what is left.
  void takeBack(Peer& peer, std::shared_ptr<FrameStream> stream, ReplyFrame reply);
  // The work done before each wait: held input, queued loop requests, accepting, and expired
  // partial frames. Gives the wait's timeout.
  int beforeWait();
  // Whether reply is a header alone with status as its code: the object holds the request
  // (kReplyLater), or refused it for its user's quota (kNoMemory).
  static bool isBareReply(std::span<const uint8_t> reply, status_t status);
  void holdRequest(Peer& peer);
  void watchPartialFrame(const Peer& peer);
  void expirePartialFrames(std::chrono::steady_clock::time_point now);

  EventLoop& loop_;
  const Options options_;
  const ClientRules::Fixed fixed_;
  Acceptor acceptor_;
  std::shared_ptr<WorkerHandBack> hand_back_;
  // The batch drainCompletions() works through; kept for its storage.
  std::vector<WorkerHandBack::Done> completions_;
  std::unordered_map<uint64_t, std::unique_ptr<Peer>> peers_;
  std::atomic<size_t> connection_count_{0};
  // Requests for objects served on the loop, users in turn.
  LoopQueue loop_queue_;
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
