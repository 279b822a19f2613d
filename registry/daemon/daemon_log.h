// The registry daemon's log: one line per event an administrator cares about (start, stop,
// registrations and refusals, limits, protocol errors), never one per transaction. Lines go to
// standard error; when that is the journal's stream (JOURNAL_STREAM names it), each line opens
// with its priority as "<N>" so the journal files it at that level, else it is a plain line.
// A line is written only as far as standard error takes it without waiting; what does not
// fit is left out and counted. The daemon is single-threaded; the log is not meant for other
// threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "quenda/string16.h"

namespace quenda {

// The journal's priorities, by their numbers.
enum class LogLevel : int { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

inline constexpr LogLevel kDefaultLogLevel = LogLevel::kInfo;

// "error", "warning", "notice", "info", "debug", or the priority's digit (3 to 7).
[[nodiscard]] bool parseLogLevel(std::string_view text, LogLevel* level);
std::string_view logLevelName(LogLevel level);

// Whether JOURNAL_STREAM's value ("DEVICE:INODE") names the file with that device and inode.
bool journalStreamNames(const char* value, dev_t device, ino_t inode);

// The line as written, newline included. Line breaks inside message are replaced, so one
// event is always one line, and a message longer than 1 KiB is cut (ending in "...").
std::string formatLogLine(LogLevel level, bool journal, std::string_view message);

// Counts the lines that peers can cause, so that a client repeating a refused request cannot
// fill the disk: at most max_lines per period, then silence until the next period, which opens
// with one line saying how many were left out.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;
  LineBudget(size_t max_lines, Clock::duration period) : max_lines_(max_lines), period_(period) {}

  // Whether a line may be written at now. When a new period starts after lines were left
  // out, *suppressed is their count (else 0) and the counter restarts.
  bool take(Clock::time_point now, size_t* suppressed);

 private:
  size_t max_lines_;
  Clock::duration period_;
  Clock::time_point period_start_{};
  size_t used_ = 0;
  size_t suppressed_ = 0;
  bool started_ = false;
};

// Sets the threshold and decides, from JOURNAL_STREAM and standard error, whether lines carry
// journal priorities. Call once at start-up.
void configureLog(LogLevel threshold);
bool logEnabled(LogLevel level);
// Writes message at level when the threshold lets it through.
void logLine(LogLevel level, std::string_view message);
// Whether a line a peer causes may be written now at level: charged to a shared budget of
// lines. Callers build the line only when it is admitted, so a flood costs no formatting.
bool admitPeerLine(LogLevel level);
// logLine for a line a peer causes, when admitPeerLine admits it.
void logPeerLine(LogLevel level, std::string_view message);

// A peer's name for a log line: in double quotes, printable ASCII as it is and every other
// code unit as \uXXXX, cut after 64 units, so that no peer text reaches the log raw.
std::string quotedName(const String16& name);

}  // namespace quenda
