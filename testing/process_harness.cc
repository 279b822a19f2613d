// The harness: every process is started by base/child_process.h, the registry with the ready
// handshake (base/ready_pipe.h), and every one is stopped by its process id.
#include "testing/process_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/ready_pipe.h"

namespace quenda::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// How long a registry may take to listen, and to end once asked.
constexpr auto kRegistryPatience = std::chrono::seconds(10);
constexpr auto kRegistryGrace = std::chrono::seconds(5);

// Reads at most 64 KiB per poll wake-up and appends it to *into. End of file, or any error other
// than EINTR or EAGAIN, marks the stream closed so finish stops polling it; EINTR and EAGAIN leave
// it open for the next round.
void appendAvailable(int fd, std::string* into, bool* open) {
  char buffer[65536];
  const ssize_t count = ::read(fd, buffer, sizeof(buffer));
  if (count > 0) {
    into->append(buffer, static_cast<size_t>(count));
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

// Puts program first and the arguments after it, e.g. ("prog", {"a", "b"}) gives {"prog", "a",
// "b"}.
std::vector<std::string> withArguments(const char* program,
                                       const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

// Drains both pipes in one poll loop, so a child that fills one pipe is never blocked while the
// other is being read. The child is reaped only after both streams reach end of file or poll
// fails.
ProcessResult BackgroundRun::finish(std::chrono::milliseconds patience) {
  ProcessResult result;
  if (!child_.running())
    return result;
  const auto deadline = Clock::now() + patience;
  bool killed = false;
  bool out_open = out_.valid();
  bool err_open = err_.valid();
  while (out_open || err_open) {
    // A closed stream gets descriptor -1, which poll ignores and reports no events for, so only
    // streams still open are watched.
    pollfd fds[2] = {{out_open ? out_.get() : -1, POLLIN, 0},
                     {err_open ? err_.get() : -1, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The kill is sent once. After it, poll waits with no timeout because the pipes close when the
    // program dies. With the default 60 s, a program still writing after 60 s is killed and ends
    // with status 137.
    if (left <= 0 && !killed) {
      // Out of patience: the streams close when the program dies (unless it left children
      // holding them, which the runs of these tests do not).
      child_.signal(SIGKILL);
      killed = true;
    }
    // The timeout fits in an int: runProcess's 24 hours is 86,400,000 ms.
    const int ready = ::poll(fds, 2, killed ? -1 : static_cast<int>(left));
    // Any poll failure other than EINTR ends the reading; the child is still reaped below.
    if (ready < 0 && errno != EINTR)
      break;
    // Non-zero revents covers POLLIN, POLLHUP and POLLERR alike. The read then returns data, 0 or
    // an error, and appendAvailable decides which.
    if (fds[0].revents != 0)
      appendAvailable(out_.get(), &result.out, &out_open);
    if (fds[1].revents != 0)
      appendAvailable(err_.get(), &result.err, &err_open);
  }
  int wait_status = 0;
  // When the wait fails, status stays -1.
  if (child_.wait(&wait_status) == 0)
    result.status = shellStatusOf(wait_status);
  // The child is already reaped, so a second finish takes the early return and gives status -1.
  out_.reset();
  err_.reset();
  return result;
}

// A pipe or spawn failure returns a run whose child is not running, so started() is false and
// finish gives -1. The UniqueFds close whatever pipe ends were already made.
BackgroundRun startBackground(const std::vector<std::string>& argv,
                              const std::vector<std::string>& extra_environment, bool merge) {
  BackgroundRun run;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return run;
  // The write ends are owned here and closed when this function returns, so the parent keeps no
  // write end. That lets finish see end of file once the child closes its copies.
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  UniqueFd err_read;
  UniqueFd err_write;
  // With merge there is one pipe. err_ then stays invalid and finish starts with err_open false.
  if (!merge) {
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
      return run;
    err_read.reset(err_pipe[0]);
    err_write.reset(err_pipe[1]);
  }
  SpawnOptions options;
  options.argv = argv;
  options.environment = environmentWith(extra_environment);
  options.stdout_fd = out_write.get();
  options.stderr_fd = merge ? out_write.get() : err_write.get();
  // Standard input comes from /dev/null, so the child never waits on the test's own input.
  options.stdin_from_null = true;
  if (spawnProcess(options, &run.child_) != 0)
    return run;
  run.out_ = std::move(out_read);
  run.err_ = std::move(err_read);
  return run;
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_environment, bool merge) {
  return startBackground(argv, extra_environment, merge).finish(std::chrono::hours(24));
}

// The command line is run_as, then the daemon path and its arguments, then --ready-fd with the
// write end's number. inherit_fd keeps that one descriptor open in the child, so the number it
// receives names the pipe.
int startRegistryDaemon(const std::vector<std::string>& arguments, ChildProcess* daemon,
                        const std::vector<std::string>& run_as) {
  ReadyPipe ready;
  if (const int error = ReadyPipe::create(&ready); error != 0)
    return error;
  SpawnOptions options;
  options.argv = run_as;
  for (std::string& argument : withArguments(registrydPath(), arguments))
    options.argv.push_back(std::move(argument));
  options.argv.push_back("--ready-fd");
  options.argv.push_back(std::to_string(ready.writeFd()));
  options.inherit_fd = ready.writeFd();
  options.environment = environmentWith();
  options.stdin_from_null = true;
  options.end_with_parent = true;  // a test killed midway leaves no daemon behind
  ChildProcess started;
  if (const int error = spawnProcess(options, &started); error != 0)
    return error;
  // *daemon is assigned only after the handshake succeeds, so on any failure it is left untouched.
  if (const int error = ready.await(kRegistryPatience); error != 0)
    return error;  // started's destructor kills and reaps it
  *daemon = std::move(started);
  return 0;
}

// When the folder cannot be made, registry_path_ stays empty and no registry starts.
// startRegistry's result is not kept; callers check registryStarted().
ProcessHarness::ProcessHarness() {
  if (TempDirectory::create("quenda-test", &folder_) != 0)
    return;
  registry_path_ = folder_.file("registry");
  startRegistry();
}

// The result is ignored because stopRegistry may already have ended the registry.
ProcessHarness::~ProcessHarness() {
  int ignored;
  (void)registry_.stop(SIGTERM, kRegistryGrace, &ignored);
}

bool ProcessHarness::startRegistry() {
  return startRegistryDaemon({"--socket", registry_path_}, &registry_) == 0;
}

// stop fails, giving -1, when the registry is no longer running, e.g. a second call after a
// successful one.
int ProcessHarness::stopRegistry(int signal) {
  int wait_status;
  if (registry_.stop(signal, kRegistryGrace, &wait_status) != 0)
    return -1;
  return shellStatusOf(wait_status);
}

// The stop result is ignored, so a restart also works after stopRegistry has already ended the
// registry.
bool ProcessHarness::restartRegistry() {
  int ignored;
  (void)registry_.stop(SIGTERM, kRegistryGrace, &ignored);
  return startRegistry();
}

// The returned process is running only when "ready" was seen in time. Otherwise the program is
// killed and reaped, and an empty TestProcess is returned.
TestProcess ProcessHarness::startService(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& extra_environment,
                                         std::chrono::milliseconds patience) {
  std::vector<std::string> environment = extra_environment;
  environment.push_back("QUENDA_REGISTRY=" + registry_path_);
  TestProcess service = TestProcess::start(argv, environment);
  if (!service.waitForLine("ready", patience)) {
    service.stop(SIGKILL);
    return TestProcess();
  }
  return service;
}

TestProcess ProcessHarness::startDemo(const std::vector<std::string>& arguments) {
  return startService(withArguments(demoPath(), arguments));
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
  return run(withArguments(mardlePath(), arguments));
}

// With merge, both streams land in out and err stays empty.
ProcessResult ProcessHarness::mardleMerged(const std::vector<std::string>& arguments) const {
  return runProcess(withArguments(mardlePath(), arguments), {"QUENDA_REGISTRY=" + registry_path_},
                    /*merge=*/true);
}

BackgroundRun ProcessHarness::startMardle(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& extra_environment) const {
  std::vector<std::string> environment = extra_environment;
  environment.push_back("QUENDA_REGISTRY=" + registry_path_);
  return startBackground(withArguments(mardlePath(), arguments), environment);
}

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

}  // namespace quenda::test_support
