// Whole-process timing through posix_spawn, a process descriptor and waitpid. posix_spawn (a
// vfork-style clone) keeps the parent's own share of the figure small and the same for every
// program timed.
#include "bench/process_timer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/child_process.h"
#include "base/unique_fd.h"

extern char** environ;

namespace quenda::bench {
namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns a posix_spawn_file_actions_t.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_)
      ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  bool openNull(int fd, int flags) {
    return ok_ && ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

TimedRun timeProcess(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment) {
  TimedRun run;
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = environment;
  std::vector<char*> argument_pointers = pointersTo(arguments);
  std::vector<char*> variable_pointers = pointersTo(variables);
  SpawnActions actions;
  if (!actions.openNull(0, O_RDONLY) || !actions.openNull(1, O_WRONLY) ||
      !actions.openNull(2, O_WRONLY)) {
    return run;
  }

  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argument_pointers[0], actions.get(), nullptr, argument_pointers.data(),
                    variable_pointers.data()) != 0) {
    return run;
  }
  // The end of the run is watched through a process descriptor, so a wait can have a limit
  // without polling (which would blur the figure).
  const UniqueFd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (watch.valid()) {
    pollfd ended{watch.get(), POLLIN, 0};
    const int patience_ms = static_cast<int>(kRunPatience.count() * 1000);
    int ready;
    do {
      ready = ::poll(&ended, 1, patience_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
      ::kill(pid, SIGKILL);
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR)
      return run;
  }
  const std::chrono::duration<double> spent = Clock::now() - begin;
  run.seconds = spent.count();
  run.status = shellStatusOf(wait_status);
  return run;
}

}  // namespace quenda::bench
