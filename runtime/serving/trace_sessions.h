// TraceSessions: the trace transaction as one serving core answers it, on its loop thread.
//
// Only root and the process's own user may trace; anyone else is denied and nothing is
// recorded for them. A tracer's first request opens a session (a buffer attached to
// CallTrace, following the object the request names, or every object when it names none: the
// object is fixed when the session opens) and is answered at once with its number; each later
// request takes the calls recorded since, or is held until there are some or its wait (at most
// `hold`) has passed, so a tracer sends one request at a time and the process never waits for it. A
// session ends when the connection of its latest request closes (the tracer has gone), or when no
// request came for `idle` after an answer. The sessions of a process are bounded (max_sessions):
// only its owner and root can open them, and a user other than root at most half of what the others
// leave free, so root always finds one; a session refused for room is answered kNoMemory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "runtime/serving/call_trace.h"
#include "runtime/serving/event_loop.h"

namespace quenda {

class TraceSessions {
 public:
  struct Options {
    uid_t owner = 0;  // the serving process's effective user
    size_t max_sessions = 8;
    size_t buffer_calls = 4096;
    std::chrono::milliseconds hold{1'000};
    std::chrono::milliseconds idle{5'000};
  };
  // Answers a request that onRequest held: status, and the reply parcel's bytes.
  using Answer =
      std::function<void(uint64_t connection, status_t status, std::span<const uint8_t> payload)>;

  // REQUIRES: loop outlives this.
  TraceSessions(EventLoop& loop, Options options, Answer answer);
  ~TraceSessions();
  TraceSessions(const TraceSessions&) = delete;
  TraceSessions& operator=(const TraceSessions&) = delete;

  // A trace request from caller, with its data parcel's bytes. True when it is held, to be
  // answered through Answer; otherwise *status and *reply are the answer now.
  [[nodiscard]] bool onRequest(const CallerIdentity& caller, std::span<const uint8_t> payload,
                               status_t* status, std::vector<uint8_t>* reply);
  void onDisconnect(uint64_t connection);

  size_t sessionCount() const { return sessions_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Session {
    std::shared_ptr<TraceBuffer> buffer;
    uid_t uid = 0;
    uint64_t held = 0;        // the connection whose request waits, or 0
    uint64_t connection = 0;  // the connection of its latest request
    Clock::time_point deadline;
  };

  // The eventfd and the timer, made with the first session: a process nobody traces keeps
  // no descriptor for tracing.
  [[nodiscard]] status_t start();
  std::vector<uint8_t> takeBatch(uint64_t id, Session& session);
  void answerHeld(uint64_t id, Session& session);
  void end(std::map<uint64_t, Session>::iterator session);
  void onWake();
  void onTick();
  void setTicking(bool ticking);

  EventLoop& loop_;
  const Options options_;
  const Answer answer_;
  // Shared with the buffers' wake, which may run on a serving thread as this closes.
  std::shared_ptr<UniqueFd> wake_;
  UniqueFd tick_;
  bool ticking_ = false;
  uint64_t next_session_ = 1;
  std::map<uint64_t, Session> sessions_;
};

}  // namespace quenda
