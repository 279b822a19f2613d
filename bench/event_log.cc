// The event benchmark's records: see event_log.h.
#include "event_log.h"

#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

namespace quenda::bench {

// Joins seconds and nanoseconds into one count, e.g. 2 s and 500 ns give 2,000,000,500.
int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void EventLog::record(int32_t value) {
  // The clock is read before the lock is taken, so time spent waiting for another thread's record
  // is not added to this event's arrival time.
  const int64_t now = monotonicNs();
  std::lock_guard lock(mutex_);
  events_.emplace_back(value, now);
  arrived_.notify_all();
}

size_t EventLog::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void EventLog::waitFor(size_t count, std::chrono::milliseconds idle) {
  std::unique_lock lock(mutex_);
  size_t seen = events_.size();
  // Each new arrival updates seen, so the idle wait starts again; the method returns once count is
  // reached, or after one full idle stretch with no new event. With count already met, it returns
  // at once.
  while (seen < count) {
    if (!arrived_.wait_for(lock, idle, [&] { return events_.size() != seen; }))
      return;
    seen = events_.size();
  }
}

void EventLog::print(FILE* out) const {
  std::lock_guard lock(mutex_);
  for (const auto& [value, time] : events_)
    std::fprintf(out, "%d %lld\n", value, static_cast<long long>(time));
  std::fflush(out);
}

int timeAdds(long count, std::chrono::microseconds gap, const std::function<bool(int32_t*)>& add) {
  std::vector<std::pair<int32_t, int64_t>> calls;
  calls.reserve(static_cast<size_t>(count));
  // Nothing is printed until every call is done, so writing output does not land between timed
  // calls; a failed add returns 1 with nothing printed.
  for (long i = 0; i < count; ++i) {
    const int64_t start = monotonicNs();
    int32_t value = 0;
    if (!add(&value))
      return 1;
    calls.emplace_back(value, start);
    std::this_thread::sleep_for(gap);
  }
  for (const auto& [value, time] : calls)
    std::printf("%d %lld\n", value, static_cast<long long>(time));
  return 0;
}

bool parsePeerCommand(int argc, char** argv, PeerCommand* command) {
  if (argc != 3)
    return false;
  const std::string_view kind = argv[1];
  if (kind == "listen")
    command->kind = PeerCommand::Kind::kListen;
  else if (kind == "add")
    command->kind = PeerCommand::Kind::kAdd;
  else if (kind == "emit")
    command->kind = PeerCommand::Kind::kEmit;
  else
    return false;
  char* end = nullptr;
  command->count = std::strtol(argv[2], &end, 10);
  // All of argv[2] must be decimal digits, and the count must be from 1 to 2^30: "12x" and "0" are
  // both refused.
  return *end == '\0' && command->count > 0 && command->count <= (1L << 30);
}

}  // namespace quenda::bench
