// peak_memory_probe [--at-exit] PROGRAM [ARGUMENT...]: runs PROGRAM with standard input, output
// and error on /dev/null and prints "PEAK_KIB STATUS" on its own standard output, PEAK_KIB
// being the child's ru_maxrss from wait4. With --at-exit it adds a third figure: the child's
// resident KiB as its page tables have them when it exits (smaps_rollup's Rss).
//
// Why a separate program, and why fork rather than spawn: the kernel starts a child's peak
// from the memory of the process it was made from, since the image that exec replaces counts.
// A spawned child shares its parent's memory until exec, so all of the parent's resident
// pages count, and a large benchmark process would hide the figure (this probe's own ~640
// KiB floored it). A forked child is charged only the written pages it copied (the probe's
// few data, heap and stack pages), so the floor is far below any program measured; the
// runner reports that floor too.
//
// Why the figure at exit: the kernel keeps a process's resident count per CPU and adds up only
// what each CPU's share has grown past a batch, so ru_maxrss can miss up to a few dozen pages
// per CPU. A change of 16 pages (one 64 KiB window the kernel maps around a fault in the
// program's file) can vanish in it, or appear where nothing changed. Counting the pages mapped
// at exit is exact, and for a short single-threaded program the last figure is its peak.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/child_process.h"
#include "base/unique_fd.h"

namespace {

// In the child: standard input, output and error on /dev/null, traced if asked, then
// PROGRAM; never returns.
[[noreturn]] void runChild(char** argv, bool traced) {
  const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    const quenda::UniqueFd null(::open("/dev/null", modes[fd] | O_CLOEXEC));
    if (!null.valid() || ::dup2(null.get(), fd) < 0)
      ::_exit(127);
  }
  if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
    ::_exit(127);
  ::execv(argv[0], argv);
  ::_exit(127);
}

// The Rss line of /proc/PID/smaps_rollup, in KiB; -1 when it cannot be read.
long residentKib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
  const quenda::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t length = file.valid() ? ::read(file.get(), text, sizeof text - 1) : -1;
  if (length <= 0)
    return -1;
  text[length] = '\0';
  const char* line = std::strstr(text, "\nRss:");
  return line != nullptr ? std::strtol(line + 5, nullptr, 10) : -1;
}

// Waits for pid's next change; false on a failure other than an interruption.
bool waitFor(pid_t pid, int* wait_status, rusage* usage) {
  while (::wait4(pid, wait_status, 0, usage) < 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool at_exit = argc > 1 && std::strcmp(argv[1], "--at-exit") == 0;
  char** program = argv + (at_exit ? 2 : 1);
  if (*program == nullptr) {
    std::fputs("usage: peak_memory_probe [--at-exit] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0)
    return 1;
  if (pid == 0)
    runChild(program, at_exit);
  int wait_status = 0;
  rusage usage{};
  long resident_at_exit = -1;
  if (!waitFor(pid, &wait_status, &usage))
    return 1;
  if (at_exit && WIFSTOPPED(wait_status)) {
    // Stopped at its exec: from here on it stops once more, as it exits, with its memory
    // still mapped. Signals it gets meanwhile are handed on.
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    int signal = 0;
    while (WIFSTOPPED(wait_status)) {
      if (wait_status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
        resident_at_exit = residentKib(pid);
      else if (WSTOPSIG(wait_status) != SIGTRAP)
        signal = WSTOPSIG(wait_status);
      ::ptrace(PTRACE_CONT, pid, nullptr, signal);
      signal = 0;
      if (!waitFor(pid, &wait_status, &usage))
        return 1;
    }
  }
  if (at_exit)
    std::printf("%ld %d %ld\n", usage.ru_maxrss, quenda::shellStatusOf(wait_status),
                resident_at_exit);
  else
    std::printf("%ld %d\n", usage.ru_maxrss, quenda::shellStatusOf(wait_status));
  return 0;
}
