// The end-to-end harness: starts real processes, captures their output, stops them by pid.
#include "tests/support/process_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "runtime/unique_fd.h"
#include "runtime/unix_socket.h"

// The process's environment, walked by environmentWith.
extern char** environ;

namespace quenda::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Builds NAME=VALUE entries: this process's environment with the additions replacing any
// entry of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
  // Keeps each entry of this process whose name no addition carries, then appends all the
  // additions; e.g. with HOME=/h and PATH=/p and the addition PATH=/q, the result is HOME=/h,
  // PATH=/q.
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // An entry without '=' uses its whole text as its name, because find gives npos and substr
    // then takes everything.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& addition : additions) {
      if (addition.substr(0, addition.find('=')) == name)
        replaced = true;
    }
    if (!replaced)
      result.push_back(text);
  }
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}

// The pointers point into texts, so texts must outlive them and must not be resized; the trailing
// nullptr ends the list, as execve needs.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Forks and execs argv with its stdout and stderr on the given descriptors (stdin from
// /dev/null). Gives the pid, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, int out_fd,
            int err_fd) {
  // Built before fork so the child only reads memory that already exists; execve does not search
  // PATH, so argv[0] must be a path to the program.
  std::vector<char*> argv_pointers = pointersTo(argv);
  std::vector<char*> environment_pointers = pointersTo(environment);
  const pid_t pid = ::fork();
  // The parent returns at once with the child's pid, or -1 if fork failed.
  if (pid != 0)
    return pid;
  // Child: only async-signal-safe calls from here on.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  // If /dev/null cannot be opened, the child keeps the stdin it inherited.
  if (null_fd >= 0)
    ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
  ::_exit(127);
}

// One read of up to 64 KiB; end of file, or any error other than EINTR and EAGAIN, marks the
// stream closed, so callers loop until open is false.
void appendAvailable(int fd, std::string* into, bool* open) {
  char buffer[65536];
  const ssize_t count = ::read(fd, buffer, sizeof(buffer));
  if (count > 0) {
    into->append(buffer, static_cast<size_t>(count));
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

}  // namespace

// The moved-from object is left with pid -1, so its destructor stops nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Any child this object already holds is stopped and reaped before the other's child is taken
    // over.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  stop();
}

// Sends the signal, then polls waitpid every 2 ms for up to 5 seconds; a child still alive after
// that is killed with SIGKILL and waited for. Returns the exit status, or -1 when there is no
// child or waitpid fails.
int ChildProcess::stop(int signal) {
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, signal);
  int wait_status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (true) {
    const pid_t done = ::waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_)
      break;
    // When waitpid fails for any reason other than EINTR, the pid is forgotten without a status.
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
  // The captured output pipe is released together with the process.
  output_.reset();
  return exitStatusOf(wait_status);
}

BackgroundRun::BackgroundRun(BackgroundRun&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

BackgroundRun& BackgroundRun::operator=(BackgroundRun&& other) noexcept {
  if (this != &other) {
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

BackgroundRun::~BackgroundRun() {
  killAndReap();
}

// Unlike stop(), there is no grace period: SIGKILL, then a blocking wait that is retried on EINTR.
void BackgroundRun::killAndReap() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  out_.reset();
  err_.reset();
}

// Reads both streams until each one closes and only then reaps the child, so output written just
// before exit is kept.
ProcessResult BackgroundRun::finish(std::chrono::milliseconds patience) {
  ProcessResult result;
  if (pid_ <= 0)
    return result;
  const auto deadline = Clock::now() + patience;
  bool killed = false;
  // A stream that was never opened, such as stderr when it is merged, counts as closed from the
  // start.
  bool out_open = out_.get() >= 0;
  bool err_open = err_.get() >= 0;
  while (out_open || err_open) {
    // poll ignores an entry whose fd is negative, so a closed stream drops out without the array
    // being rebuilt.
    pollfd fds[2] = {{out_open ? out_.get() : -1, POLLIN, 0},
                     {err_open ? err_.get() : -1, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once the patience runs out, the program is killed once; after that poll waits with no
    // timeout for the streams to close.
    if (left <= 0 && !killed) {
      // Out of patience: the streams close when the program dies (unless it left children
      // holding them, which the runs of these tests do not).
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    const int ready = ::poll(fds, 2, killed ? -1 : static_cast<int>(left));
    // On EINTR the loop goes round again; any other poll error leaves the loop and goes straight
    // to the wait.
    if (ready < 0 && errno != EINTR)
      break;
    // revents also reports POLLHUP, so a closed writer leads to a read of 0, which marks the
    // stream closed.
    if (fds[0].revents != 0)
      appendAvailable(out_.get(), &result.out, &out_open);
    if (fds[1].revents != 0)
      appendAvailable(err_.get(), &result.err, &err_open);
  }
  int wait_status = 0;
  // Blocking wait retried on EINTR; the streams have closed or poll failed by now.
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  result.status = exitStatusOf(wait_status);
  pid_ = -1;
  out_.reset();
  err_.reset();
  return result;
}

BackgroundRun startBackground(const std::vector<std::string>& argv,
                              const std::vector<std::string>& extra_environment, bool merge) {
  BackgroundRun run;
  int out_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child after exec; spawn's dup2 onto 1 and 2
  // gives the child copies without that flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return run;
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  UniqueFd err_read;
  UniqueFd err_write;
  if (!merge) {
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
      return run;
    err_read = UniqueFd(err_pipe[0]);
    err_write = UniqueFd(err_pipe[1]);
  }
  // With merge, the child's stdout and stderr both go to the one pipe, so err_ stays empty and
  // finish() keeps the order of the lines in out.
  const pid_t pid = spawn(argv, environmentWith(extra_environment), out_write.get(),
                          merge ? out_write.get() : err_write.get());
  if (pid < 0)
    return run;
  // out_write and err_write close when this function returns, leaving the parent only read ends,
  // so finish() sees end of file once the child's copies close.
  run.pid_ = pid;
  run.out_ = std::move(out_read);
  run.err_ = std::move(err_read);
  return run;
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_environment, bool merge) {
  // A day's patience, so in practice the run is waited for until it ends.
  return startBackground(argv, extra_environment, merge).finish(std::chrono::hours(24));
}

ProcessHarness::ProcessHarness() {
  // An empty path means the temporary folder could not be made, and the harness then starts no
  // registry.
  if (folder_.path().empty())
    return;
  registry_path_ = folder_.file("registry");
  startRegistry();
}

void ProcessHarness::startRegistry() {
  // The registry daemon writes to the test's own stdout and stderr rather than to a pipe.
  const pid_t pid = spawn({registrydPath(), "--socket", registry_path_}, environmentWith({}),
                          STDOUT_FILENO, STDERR_FILENO);
  if (pid < 0)
    return;
  registry_ = ChildProcess(pid);
  // Ready once it accepts a connection.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Tries to connect every 2 ms for up to 10 seconds; a daemon that has exited ends the wait
  // early.
  while (Clock::now() < deadline) {
    UniqueFd probe;
    if (connectToEndpoint(registry_path_, &probe) == kOk)
      return;
    int wait_status = 0;
    if (::waitpid(pid, &wait_status, WNOHANG) == pid)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // After a timeout or a dead daemon, the registry is stopped with SIGKILL, which leaves registry_
  // without a process.
  registry_.stop(SIGKILL);
}

int ProcessHarness::stopRegistry(int signal) {
  return registry_.stop(signal);
}

bool ProcessHarness::restartRegistry() {
  registry_.stop(SIGKILL);
  startRegistry();
  return registry_.running();
}

ProcessHarness::~ProcessHarness() {
  registry_.stop();
}

ChildProcess ProcessHarness::startService(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& extra_environment,
                                          std::chrono::milliseconds patience) {
  std::vector<std::string> environment = extra_environment;
  // Appended as an addition, so it replaces any QUENDA_REGISTRY in this process's environment and
  // points the service at this harness's registry.
  environment.push_back("QUENDA_REGISTRY=" + registry_path_);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return ChildProcess();
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  const pid_t pid = spawn(argv, environmentWith(environment), out_write.get(), STDERR_FILENO);
  // The parent's write end is closed right after spawning, so if the child exits, the read gives
  // end of file and the wait ends.
  out_write.reset();
  if (pid < 0)
    return ChildProcess();
  ChildProcess child(pid);

  // Wait for "ready" on a line of its own; whatever else it prints before is ignored.
  std::string seen;
  const auto deadline = Clock::now() + patience;
  bool open = true;
  while (open && Clock::now() < deadline) {
    // ready must be a whole line, either all that was read so far or preceded by a newline; e.g.
    // "starting\nready\n" counts and "not ready\n" does not.
    if (seen == "ready\n" || seen.find("\nready\n") != std::string::npos)
      break;
    pollfd fd = {out_read.get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // left is clamped at 0 so poll never gets a negative timeout, which would make it wait
    // forever.
    if (::poll(&fd, 1, static_cast<int>(left > 0 ? left : 0)) > 0) {
      appendAvailable(out_read.get(), &seen, &open);
    }
  }
  if (seen == "ready\n" || seen.find("\nready\n") != std::string::npos) {
    // On success the pipe's read end stays with the child object, so the service's later writes to
    // stdout still have a reader.
    child.output_ = std::move(out_read);
    return child;
  }
  // Without ready within the patience, or if stdout closed first, the service is killed and an
  // empty ChildProcess is returned.
  child.stop(SIGKILL);
  return ChildProcess();
}

ChildProcess ProcessHarness::startDemo(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {demoPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return startService(argv);
}

ProcessResult ProcessHarness::run(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_environment) const {
  std::vector<std::string> environment = extra_environment;
  environment.push_back("QUENDA_REGISTRY=" + registry_path_);
  return runProcess(argv, environment);
}

ProcessResult ProcessHarness::mardle(std::initializer_list<std::string> arguments) const {
  return mardle(std::vector<std::string>(arguments));
}

ProcessResult ProcessHarness::mardle(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {mardlePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv);
}

ProcessResult ProcessHarness::mardleMerged(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {mardlePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Both streams go to one pipe, and only QUENDA_REGISTRY is added to the environment.
  return runProcess(argv, {"QUENDA_REGISTRY=" + registry_path_}, /*merge=*/true);
}

BackgroundRun ProcessHarness::startMardle(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& extra_environment) const {
  std::vector<std::string> argv = {mardlePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = extra_environment;
  environment.push_back("QUENDA_REGISTRY=" + registry_path_);
  return startBackground(argv, environment);
}

// The paths of the built programs come from macros fixed when the tests are compiled.
const char* mardlePath() {
  return QUENDA_MARDLE_PATH;
}
const char* registrydPath() {
  return QUENDA_REGISTRYD_PATH;
}
const char* demoPath() {
  return QUENDA_DEMO_PATH;
}
const char* sessionPath() {
  return QUENDA_SESSION_PATH;
}

}  // namespace quenda::testing
