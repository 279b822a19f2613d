// What mardle can see of a name's registrant process at status time: whether the process the
// registry recorded still runs, and its command line from /proc. The registry cannot read
// other users' /proc entries from its sandbox, so mardle reads them itself, and proves the
// process at that pid is the registrant before it shows anything of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mardle {

struct OwnerProcess {
  enum class State {
    kRunning,     // the registrant runs; command holds its command line
    kExited,      // the registrant has exited (its pid is free or belongs to a later process)
    kUnverified,  // its /proc entry cannot be read here (why says so): nothing is shown of it
    kUnknown,     // the registry has no pid for it (a registrant in another pid namespace)
  };
  State state = State::kUnknown;
  std::vector<std::string> command;  // the arguments, as raw bytes
  bool command_truncated = false;    // the command line was longer than mardle reads
  std::string why;                   // for kUnverified
};

// The most of a command line mardle reads.
inline constexpr size_t kMaxCommandLineBytes = 4096;

// Looks at pid under proc_root ("/proc"). The process there is the registrant only when it
// started no later than the registration (registered_boot_ns, CLOCK_BOOTTIME): a pid
// recycled since belongs to a process that started after its registrant exited. A pidfd
// taken first pins the process, so what is read of /proc is of the process that was checked.
OwnerProcess inspectOwnerProcess(pid_t pid, int64_t registered_boot_ns,
                                 const std::string& proc_root = "/proc");

// The state letter and start time (in clock ticks after boot) of a /proc/PID/stat line. The
// command name in parentheses may hold anything, ')' and spaces included, so the fields are
// counted from its last ')'. False for a line that does not parse.
bool parseProcessStat(std::string_view stat, char* state, uint64_t* start_ticks);

// The NUL-separated arguments of /proc/PID/cmdline (a last empty piece after the final NUL is
// no argument).
std::vector<std::string> splitCommandLine(std::string_view bytes);

// The arguments for a terminal, separated by spaces: each escaped as peer text is (control
// and format characters as \xHH and \u{...}), and one that is empty or holds a space, '"' or
// '\' in double quotes with '"' and '\' escaped, so that arguments cannot run together.
std::string commandLineText(const std::vector<std::string>& arguments, bool truncated);

}  // namespace mardle
