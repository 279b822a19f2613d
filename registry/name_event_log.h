// NameEventLog: the registry's recent name events (a name registered, a name dropped), each
// numbered, kept for the subscribers that ask for the events after a number. One backlog
// serves every subscriber, so a subscriber costs no memory of its own: the log keeps the
// last kNameEventBacklog events, and a subscriber that falls further behind is told that it
// lost events (and lists the names again). Not thread-safe: its owner serialises access.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"

namespace quenda {

// Events kept: a subscriber may fall this far behind before it loses any. Each costs at most
// about 600 bytes (a name of 255 code units), so the backlog stays under 2.5 MiB.
inline constexpr size_t kNameEventBacklog = 4096;
// Events in one reply: at most about 140 KiB, well inside a frame, and a quarter of the
// backlog, so a subscriber catches up in a few replies.
inline constexpr size_t kNameEventsPerReply = 256;

class NameEventLog {
 public:
  explicit NameEventLog(size_t backlog = kNameEventBacklog) : backlog_(backlog) {}

  void record(NameEventKind kind, const String16& name, uid_t uid, pid_t pid);
  // The number of the last event recorded (0 before the first).
  uint64_t lastSequence() const { return last_; }
  // Whether a subscriber that has seen the events up to after has something to be told:
  // events after it, or that some of them were lost.
  bool hasNewsAfter(uint64_t after) const;
  // Writes the answer for a subscriber that has seen the events up to after (none: it only
  // wants the current number): i64 last, i32 lost, i32 count, count events (the wire format
  // of kNameEventsTransaction).
  void writeAfter(const uint64_t* after, Parcel* reply) const;

 private:
  // The number of the first event still kept; last_ + 1 when none is.
  uint64_t firstKept() const { return last_ + 1 - events_.size(); }

  const size_t backlog_;
  std::deque<NameEvent> events_;
  uint64_t last_ = 0;
};

}  // namespace quenda
