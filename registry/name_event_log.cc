// NameEventLog: a bounded queue of numbered events, and the one encoding of a subscriber's
// answer. A number the log never gave (from before a registry restart, when numbering began
// again) is treated as lost events too: the subscriber cannot know what it missed.
#include "registry/name_event_log.h"

#include <algorithm>
#include <chrono>

namespace quenda {

void NameEventLog::record(NameEventKind kind, const String16& name, uid_t uid, pid_t pid) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  NameEvent event;
  event.sequence = ++last_;
  event.kind = kind;
  event.name = name;
  event.uid = uid;
  event.pid = pid;
  event.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  events_.push_back(std::move(event));
  if (events_.size() > backlog_)
    events_.pop_front();
}

bool NameEventLog::hasNewsAfter(uint64_t after) const {
  return after != last_;
}

void NameEventLog::writeAfter(const uint64_t* after, Parcel* reply) const {
  size_t first = events_.size();  // index of the first event to send
  bool lost = false;
  if (after != nullptr && *after != last_) {
    if (*after > last_ || *after + 1 < firstKept()) {
      lost = true;
      first = 0;
    } else {
      first = static_cast<size_t>(*after + 1 - firstKept());
    }
  }
  const size_t count = std::min(events_.size() - first, kNameEventsPerReply);
  const uint64_t last = count == 0 ? last_ : events_[first + count - 1].sequence;
  reply->writeInt64(static_cast<int64_t>(last));
  reply->writeInt32(lost ? 1 : 0);
  reply->writeInt32(static_cast<int32_t>(count));
  for (size_t i = first; i < first + count; ++i) {
    const NameEvent& event = events_[i];
    reply->writeInt32(static_cast<int32_t>(event.kind));
    reply->writeString16(event.name);
    reply->writeInt32(static_cast<int32_t>(event.uid));
    reply->writeInt32(static_cast<int32_t>(event.pid));
    reply->writeInt64(event.time_ms);
  }
}

}  // namespace quenda
