// Child processes and temporary folders for the runtime's tests.
#include "tests/runtime/test_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Lets start copy this process's own environment into the child's.
extern char** environ;

namespace quenda::testing {
using Clock = std::chrono::steady_clock;

// The source is left with pid -1, so its destructor sees it as not running and never signals the
// child that this object now owns.
TestProcess::TestProcess(TestProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      pending_(std::move(other.pending_)) {}

TestProcess& TestProcess::operator=(TestProcess&& other) noexcept {
  if (this != &other) {
    // The child held before the move is stopped and reaped first; overwriting pid_ without this
    // would leave it running and unreaped.
    if (running())
      stop(SIGKILL);
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

TestProcess::~TestProcess() {
  if (running())
    stop(SIGTERM);
}

TestProcess TestProcess::start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment) {
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed, and this process has threads.
  std::vector<std::string> entries = environment;
  // An inherited entry is dropped when an added entry starts with its name plus '=', so added
  // "PATH=/x" replaces an inherited "PATH=/usr/bin"; added entries come first in the child's list.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const std::string& added : environment)
      overridden = overridden || added.compare(0, name.size() + 1, name + "=") == 0;
    if (!overridden)
      entries.push_back(text);
  }
  // The pointers refer into entries and arguments, which are built here and stay alive across
  // fork, so the child only calls dup2, execve and _exit.
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (std::string& argument : arguments)
    args.push_back(argument.data());
  args.push_back(nullptr);

  int ends[2];
  // O_CLOEXEC keeps both ends out of the executed program; dup2 gives the child's stdout a copy
  // without the flag, so after exec that is the only write end left in the child.
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {};
  UniqueFd read_end(ends[0]);
  // The parent's write end closes when start returns, so read sees end of file once the child and
  // its stdout are gone.
  UniqueFd write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0)
    return {};
  if (pid == 0) {
    ::dup2(write_end.get(), STDOUT_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  TestProcess process;
  process.pid_ = pid;
  process.output_ = std::move(read_end);
  return process;
}

bool TestProcess::waitForLine(const std::string& line, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // Complete lines already buffered are checked first and discarded unless they match; an
    // unfinished line stays in pending_ until more output arrives.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string next = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (next == line)
        return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !output_.valid())
      return false;
    pollfd entry{output_.get(), POLLIN, 0};
    // A timeout or interrupted poll loops back, and the deadline check above then returns false.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buffer[512];
    const ssize_t got = ::read(output_.get(), buffer, sizeof(buffer));
    // End of file or a read error other than EINTR closes the pipe, so later calls return false at
    // once.
    if (got <= 0 && !(got < 0 && errno == EINTR)) {
      output_.reset();
      return false;
    }
    if (got > 0)
      pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::string TestProcess::readToEnd() {
  // Lines already read but not consumed by waitForLine come first.
  std::string all = std::exchange(pending_, {});
  char buffer[4096];
  while (output_.valid()) {
    const ssize_t got = ::read(output_.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    all.append(buffer, static_cast<size_t>(got));
  }
  output_.reset();
  return all;
}

int TestProcess::stop(int signal) {
  if (!running())
    return -1;
  ::kill(pid_, signal);
  // A process that ignores the request is killed after a grace period.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int raw = 0;
  for (;;) {
    // Checks every 5 ms without blocking so the 10 s deadline can be enforced; a waitpid error
    // other than EINTR also ends the wait.
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR))
      break;
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  output_.reset();
  return exitStatusOf(raw);
}

int TestProcess::wait() {
  if (!running())
    return -1;
  int raw = 0;
  // Retries only when interrupted by a signal.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return exitStatusOf(raw);
}

const char* testServicePath() {
  return QUENDA_TEST_SERVICE_PATH;
}

const char* demoServicePath() {
  return QUENDA_DEMO_SERVICE_PATH;
}

}  // namespace quenda::testing
