// What the event benchmark's processes record and print for bench/event_comparison.py: the
// events a listener received with their arrival times, and the times of the calls that caused
// them. One implementation for this system's programs and for the D-Bus ones, so that both
// sides are timed alike. Times are CLOCK_MONOTONIC nanoseconds, the same clock in every
// process, so a caller's time and a listener's can be subtracted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quenda::bench {

int64_t monotonicNs();

// The events one listener received. Thread-safe.
class EventLog {
 public:
  void record(int32_t value);
  size_t size() const;
  // Waits until count events arrived, or none arrived for idle (a sender that dropped some
  // must not leave the listener waiting for ever).
  void waitFor(size_t count, std::chrono::milliseconds idle);
  // One line per event: its value and its arrival time.
  void print(FILE* out) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<int32_t, int64_t>> events_;  // guarded by mutex_
};

// Makes count calls of add (which gives the value its change made), gap apart so that each
// event is timed alone rather than behind a queue, and prints one line per call: the value
// and the time the call began. Gives the process's exit status.
int timeAdds(long count, std::chrono::microseconds gap, const std::function<bool(int32_t*)>& add);

// The command line the peers share: "listen COUNT", "add COUNT" or "emit COUNT".
struct PeerCommand {
  enum class Kind { kListen, kAdd, kEmit } kind;
  long count;
};
bool parsePeerCommand(int argc, char** argv, PeerCommand* command);

// How long a listener waits for one more event before it gives up and prints what it has.
inline constexpr std::chrono::milliseconds kListenIdle{3000};
// The gap between two timed add calls.
inline constexpr std::chrono::microseconds kAddGap{1000};

}  // namespace quenda::bench
