// Reading the registrant's /proc entry behind a pidfd: the pidfd is opened first, /proc read
// next, and the pidfd asked last whether that process is still alive, so a pid that changed
// hands in between is never taken for the one that was read.
#include "commands/owner_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "commands/display_text.h"
#include "quenda/string16.h"
#include "quenda/string8.h"
#include "quenda/unique_fd.h"

namespace mardle {
namespace {

// Reads at most limit bytes of path; *truncated tells whether more was there. False with
// *error (errno) when it cannot be opened or read.
bool readBounded(const std::string& path, size_t limit, std::string* bytes, bool* truncated,
                 int* error) {
  const quenda::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *error = errno;
    return false;
  }
  bytes->assign(limit + 1, '\0');
  size_t used = 0;
  while (used < bytes->size()) {
    const ssize_t got = ::read(fd.get(), bytes->data() + used, bytes->size() - used);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      *error = errno;
      return false;
    }
    if (got == 0)
      break;
    used += static_cast<size_t>(got);
  }
  *truncated = used > limit;
  bytes->resize(std::min(used, limit));
  return true;
}

// True while the pidfd's process has not exited (a zombie has).
bool stillRunning(const quenda::UniqueFd& pidfd) {
  pollfd entry{pidfd.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

bool needsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \"\\") != std::string_view::npos;
}

}  // namespace

bool parseProcessStat(std::string_view stat, char* state, uint64_t* start_ticks) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ')
    return false;
  // After ") ": field 3 (state), then fields 4 onwards; the start time is field 22.
  std::string_view rest = stat.substr(close + 2);
  for (int field = 3; field <= 22; ++field) {
    const size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (value.empty())
      return false;
    if (field == 3) {
      if (value.size() != 1)
        return false;
      *state = value[0];
    } else if (field == 22) {
      uint64_t ticks = 0;
      for (const char digit : value) {
        if (digit < '0' || digit > '9' || ticks > (UINT64_MAX - 9) / 10)
          return false;
        ticks = ticks * 10 + static_cast<uint64_t>(digit - '0');
      }
      *start_ticks = ticks;
      return true;
    }
    if (end == std::string_view::npos)
      return false;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::vector<std::string> splitCommandLine(std::string_view bytes) {
  std::vector<std::string> arguments;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\0');
    arguments.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos)
      break;
    bytes.remove_prefix(end + 1);
  }
  return arguments;
}

std::string commandLineText(const std::vector<std::string>& arguments, bool truncated) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty())
      text += ' ';
    const quenda::String16 units = quenda::decodeUtf8(argument);
    if (needsQuotes(argument)) {
      text += '"';
      text += quenda::printableFromUtf16(units.view(), quenda::EscapeStyle::kQuoted).view();
      text += '"';
    } else {
      appendForDisplay(&text, units.view());
    }
  }
  if (truncated)
    text += "...";
  return text;
}

OwnerProcess inspectOwnerProcess(pid_t pid, int64_t registered_boot_ns,
                                 const std::string& proc_root) {
  OwnerProcess process;
  if (pid <= 0)
    return process;
  const quenda::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int pidfd_error = pidfd.valid() ? 0 : errno;
  process.state = OwnerProcess::State::kExited;
  if (pidfd_error == ESRCH || (!pidfd.valid() && ::kill(pid, 0) != 0 && errno == ESRCH))
    return process;

  const std::string folder = proc_root + "/" + std::to_string(pid);
  std::string stat;
  bool truncated = false;
  int error = 0;
  char state = 0;
  uint64_t start_ticks = 0;
  if (!readBounded(folder + "/stat", 1024, &stat, &truncated, &error) ||
      !parseProcessStat(stat, &state, &start_ticks)) {
    // Gone between the pidfd and the read, or hidden from this user (hidepid).
    if (error == ENOENT || error == ESRCH) {
      if (pidfd.valid() && !stillRunning(pidfd))
        return process;
    }
    process.state = OwnerProcess::State::kUnverified;
    process.why = error != 0 ? std::strerror(error) : "its stat entry does not parse";
    return process;
  }
  std::string command_line;
  const bool have_command =
      readBounded(folder + "/cmdline", kMaxCommandLineBytes, &command_line, &truncated, &error);

  if ((pidfd.valid() && !stillRunning(pidfd)) || state == 'Z' || state == 'X')
    return process;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) {
    process.state = OwnerProcess::State::kUnverified;
    process.why = "no clock tick rate";
    return process;
  }
  // Whole ticks, rounded down: a process that started within the registration's tick passes.
  const uint64_t start_ns = start_ticks / static_cast<uint64_t>(ticks_per_second) * 1'000'000'000u +
                            start_ticks % static_cast<uint64_t>(ticks_per_second) * 1'000'000'000u /
                                static_cast<uint64_t>(ticks_per_second);
  if (registered_boot_ns < 0 || start_ns > static_cast<uint64_t>(registered_boot_ns))
    return process;  // a later process has the pid now
  process.state = OwnerProcess::State::kRunning;
  if (have_command) {
    process.command = splitCommandLine(command_line);
    process.command_truncated = truncated;
  }
  return process;
}

}  // namespace mardle
