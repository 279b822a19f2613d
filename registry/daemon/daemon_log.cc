// The daemon's log lines: level names, the journal's stream test, formatting, and the budget of
// lines that peers can cause. Everything is written with one write(2) per line so that lines
// from a restarted daemon and its predecessor never interleave mid-line.
#include "registry/daemon/daemon_log.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace quenda {
namespace {

struct LevelName {
  LogLevel level;
  std::string_view name;
};

constexpr std::array<LevelName, 5> kLevelNames = {{
    {LogLevel::kError, "error"},
    {LogLevel::kWarning, "warning"},
    {LogLevel::kNotice, "notice"},
    {LogLevel::kInfo, "info"},
    {LogLevel::kDebug, "debug"},
}};

// Peer-caused lines: enough for a busy minute of honest mistakes, little enough that a
// hostile client's loop costs a few kilobytes per period.
constexpr size_t kPeerLinesPerPeriod = 100;
constexpr auto kPeerPeriod = std::chrono::seconds(10);
constexpr size_t kMaxNameUnits = 64;
// One line stays well inside what a pipe or the journal's stream takes in one write.
constexpr size_t kMaxMessageBytes = 1024;

struct LogState {
  LogLevel threshold = kDefaultLogLevel;
  bool journal = false;
  LineBudget peer_budget{kPeerLinesPerPeriod, kPeerPeriod};
  size_t dropped_lines = 0;  // left out because standard error was full
};

LogState& state() {
  static LogState log_state;
  return log_state;
}

bool parseUnsigned(std::string_view text, unsigned long long* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Writes the line only as far as standard error takes it at once: a reader that stopped
// draining a pipe must not hold the loop (and with it SIGTERM). A line that does not fit is
// left out, and counted.
void writeAll(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    pollfd writable{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&writable, 1, 0) != 1 || (writable.revents & POLLOUT) == 0) {
      ++state().dropped_lines;
      return;
    }
    const ssize_t written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;  // nowhere to log to: the daemon goes on serving
    done += static_cast<size_t>(written);
  }
}

}  // namespace

bool parseLogLevel(std::string_view text, LogLevel* level) {
  for (const LevelName& entry : kLevelNames) {
    if (text == entry.name ||
        (text.size() == 1 && text[0] - '0' == static_cast<int>(entry.level))) {
      *level = entry.level;
      return true;
    }
  }
  return false;
}

std::string_view logLevelName(LogLevel level) {
  for (const LevelName& entry : kLevelNames) {
    if (entry.level == level)
      return entry.name;
  }
  return "?";
}

bool journalStreamNames(const char* value, dev_t device, ino_t inode) {
  if (value == nullptr)
    return false;
  const std::string_view text(value);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return false;
  unsigned long long want_device = 0;
  unsigned long long want_inode = 0;
  return parseUnsigned(text.substr(0, colon), &want_device) &&
         parseUnsigned(text.substr(colon + 1), &want_inode) && want_device == device &&
         want_inode == inode;
}

std::string formatLogLine(LogLevel level, bool journal, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 24);
  if (journal) {
    line += '<';
    line += static_cast<char>('0' + static_cast<int>(level));
    line += '>';
  } else {
    line += "quenda-registryd: ";
    if (level <= LogLevel::kWarning) {
      line += logLevelName(level);
      line += ": ";
    }
  }
  const bool cut = message.size() > kMaxMessageBytes;
  if (cut) {
    message = message.substr(0, kMaxMessageBytes);
    // Not in the middle of a character.
    while (!message.empty() && (static_cast<unsigned char>(message.back()) & 0xC0) == 0x80)
      message.remove_suffix(1);
    if (!message.empty() && static_cast<unsigned char>(message.back()) >= 0xC0)
      message.remove_suffix(1);
  }
  for (const char c : message)
    line += (c == '\n' || c == '\r') ? ' ' : c;
  if (cut)
    line += "...";
  line += '\n';
  return line;
}

bool LineBudget::take(Clock::time_point now, size_t* suppressed) {
  *suppressed = 0;
  if (!started_ || now - period_start_ >= period_) {
    started_ = true;
    period_start_ = now;
    used_ = 0;
    *suppressed = suppressed_;
    suppressed_ = 0;
  }
  if (used_ >= max_lines_) {
    ++suppressed_;
    return false;
  }
  ++used_;
  return true;
}

void configureLog(LogLevel threshold) {
  LogState& log = state();
  log.threshold = threshold;
  struct stat status;
  log.journal = ::fstat(STDERR_FILENO, &status) == 0 &&
                journalStreamNames(std::getenv("JOURNAL_STREAM"), status.st_dev, status.st_ino);
}

bool logEnabled(LogLevel level) {
  return level <= state().threshold;
}

void logLine(LogLevel level, std::string_view message) {
  if (!logEnabled(level))
    return;
  if (const size_t dropped = state().dropped_lines; dropped > 0) {
    state().dropped_lines = 0;
    writeAll(formatLogLine(
        LogLevel::kWarning, state().journal,
        std::to_string(dropped) + " log lines left out: standard error took no more"));
    if (state().dropped_lines > 0) {
      state().dropped_lines = dropped + 1;  // still full: this line is left out too
      return;
    }
  }
  writeAll(formatLogLine(level, state().journal, message));
}

bool admitPeerLine(LogLevel level) {
  if (!logEnabled(level))
    return false;
  size_t suppressed = 0;
  const bool admitted = state().peer_budget.take(LineBudget::Clock::now(), &suppressed);
  if (suppressed > 0) {
    logLine(LogLevel::kWarning,
            std::to_string(suppressed) + " lines about clients were left out (too many)");
  }
  return admitted;
}

void logPeerLine(LogLevel level, std::string_view message) {
  if (admitPeerLine(level))
    logLine(level, message);
}

std::string quotedName(const String16& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  const size_t shown = std::min(name.size(), kMaxNameUnits);
  for (size_t i = 0; i < shown; ++i) {
    const char16_t unit = name[i];
    if (unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\') {
      text += static_cast<char>(unit);
      continue;
    }
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      text += kHex[(unit >> shift) & 0xf];
  }
  text += '"';
  if (name.size() > shown)
    text += "...";
  return text;
}

}  // namespace quenda
