// peak_memory_probe PROGRAM [ARGUMENT...]: runs PROGRAM with standard input, output and error
// on /dev/null and prints "PEAK_KIB STATUS" on its own standard output, PEAK_KIB being the
// child's ru_maxrss from wait4.
//
// Why a separate program: the kernel starts a child's peak from the memory of the process it
// was spawned from (the image it replaces at exec counts), so a large benchmark process
// would hide the figure. This probe is small and static; its own few hundred KiB are the
// floor of what it can report, and the runner reports that floor too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "base/child_process.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: peak_memory_probe PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0 ||
      ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
    return 1;
  }
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0)
    return 1;
  int wait_status = 0;
  rusage usage{};
  while (::wait4(pid, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR)
      return 1;
  }
  std::printf("%ld %d\n", usage.ru_maxrss, quenda::shellStatusOf(wait_status));
  return 0;
}
