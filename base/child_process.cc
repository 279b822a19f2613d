// spawnProcess: fork, set the child up, exec. Everything the child needs is prepared before
// fork (argument and environment arrays), so the child only makes async-signal-safe calls
// (this process may have threads).
// An exec failure travels back through a close-on-exec pipe: end of file means exec worked.
#include "base/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "base/unique_fd.h"

extern char** environ;

namespace quenda {
namespace {

// How often stop() looks whether the child has gone, on a kernel without process
// descriptors (before Linux 5.3) only.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

// A descriptor that becomes readable when the process ends, or invalid when the kernel has
// none to give.
UniqueFd openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec; returns only by exec or _exit.
[[noreturn]] void becomeProgram(const SpawnOptions& options, pid_t parent, char* const* argv,
                                char* const* envp, int error_pipe) {
  if (options.end_with_parent) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
      ::_exit(127);  // the parent is already gone
  }
  if (options.own_process_group)
    (void)::setpgid(0, 0);
  // dup2 onto the same number would leave close-on-exec set: clear it instead.
  const auto becomeStream = [](int fd, int stream) {
    if (fd == stream)
      (void)::fcntl(fd, F_SETFD, 0);
    else if (fd >= 0)
      (void)::dup2(fd, stream);
  };
  becomeStream(options.stdout_fd, STDOUT_FILENO);
  becomeStream(options.stderr_fd, STDERR_FILENO);
  if (options.stdin_from_null) {
    // Close-on-exec: the copy made by dup2 is the only one the program keeps.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0)
      (void)::dup2(null_fd, STDIN_FILENO);
  }
  if (options.inherit_fd >= 0)
    (void)::fcntl(options.inherit_fd, F_SETFD, 0);
  if (options.signal_mask != nullptr)
    (void)::sigprocmask(SIG_SETMASK, options.signal_mask, nullptr);
  ::execvpe(argv[0], argv, envp);
  const int error = errno;
  ssize_t written;
  do {
    written = ::write(error_pipe, &error, sizeof(error));
  } while (written < 0 && errno == EINTR);
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process this one held is ended by old's destructor.
    ChildProcess old(std::exchange(pid_, std::exchange(other.pid_, -1)));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  int ignored;
  (void)wait(&ignored);
}

void ChildProcess::signal(int signal_number) const {
  if (pid_ > 0)
    ::kill(pid_, signal_number);
}

bool ChildProcess::tryWait(int* wait_status) {
  if (pid_ <= 0)
    return false;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped != pid_)
    return false;
  pid_ = -1;
  *wait_status = status;
  return true;
}

int ChildProcess::wait(int* wait_status) {
  if (pid_ <= 0)
    return -ENOSYS;
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0)
    return -errno;
  pid_ = -1;
  *wait_status = status;
  return 0;
}

int ChildProcess::stop(int signal_number, std::chrono::milliseconds grace, int* wait_status) {
  if (pid_ <= 0)
    return -ENOSYS;
  // Opened before the signal, while the child cannot yet have been reaped: the descriptor
  // names this child and no process that reuses its id later.
  const UniqueFd ended = openProcessDescriptor(pid_);
  signal(signal_number);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    if (tryWait(wait_status))
      return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      break;
    if (ended.valid()) {
      // Woken the moment the child ends, rather than at the next turn of a polling loop.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      pollfd entry{ended.get(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        break;
    } else {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kStopPoll, deadline - now));
    }
  }
  signal(SIGKILL);
  return wait(wait_status);
}

int spawnProcess(const SpawnOptions& options, ChildProcess* child) {
  if (options.argv.empty())
    return -EINVAL;
  const std::vector<char*> argv = cStrings(options.argv);
  const std::vector<char*> envp = cStrings(options.environment);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return -errno;
  UniqueFd error_read(pipe_ends[0]);
  UniqueFd error_write(pipe_ends[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0)
    return -errno;
  if (pid == 0)
    becomeProgram(options, parent, argv.data(), envp.data(), error_write.get());

  ChildProcess started(pid);
  error_write.reset();
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(error_read.get(), &exec_error, sizeof(exec_error));
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof(exec_error))) {
    int ignored;
    (void)started.wait(&ignored);
    return -exec_error;
  }
  *child = std::move(started);
  return 0;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& change : changes)
      replaced = replaced || nameOf(change) == nameOf(text);
    if (!replaced)
      environment.push_back(text);
  }
  environment.insert(environment.end(), changes.begin(), changes.end());
  return environment;
}

int shellStatusOf(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status))
    return 128 + WTERMSIG(wait_status);
  return 127;
}

}  // namespace quenda
