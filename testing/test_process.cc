// TestProcess: started through the one process starter (base/child_process.h); its output is
// read with poll so that a silent process cannot hang a test past its patience.
#include "testing/test_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace quenda::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped process may take to end before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(10);
// How long the threads of a suspended process may take to stop.
constexpr auto kSuspendPatience = std::chrono::seconds(10);

// True when every thread of pid is in the stopped state. The state follows the command name
// in /proc/PID/task/TID/stat, and the name may hold ')' itself, so the last one counts.
bool allThreadsStopped(pid_t pid) {
  const std::string tasks_path = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(tasks_path.c_str());
  // A missing task directory, for a process already gone, counts as not stopped, so suspend keeps
  // retrying until its deadline.
  if (tasks == nullptr)
    return false;
  bool stopped = true;
  while (const dirent* entry = ::readdir(tasks)) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.')
      continue;
    std::ifstream stat_file(tasks_path + "/" + entry->d_name + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(stat_file), {}};
    // The state is two bytes after the last ')'. For a thread named "a) b", the stat "12 (a) b) T
    // 1" has 'T' there.
    const size_t name_end = stat.rfind(')');
    // A thread that ended meanwhile has no stat left; it runs no more either.
    if (name_end != std::string::npos &&
        (name_end + 2 >= stat.size() || stat[name_end + 2] != 'T')) {
      stopped = false;
      break;
    }
  }
  ::closedir(tasks);
  return stopped;
}

}  // namespace

// A running process already held here is killed and reaped before the other's is taken over, so no
// child is left unreaped.
TestProcess& TestProcess::operator=(TestProcess&& other) noexcept {
  if (this != &other) {
    if (running())
      stop(SIGKILL);
    child_ = std::move(other.child_);
    output_ = std::move(other.output_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

// stop sends SIGTERM, then SIGKILL after kStopGrace.
TestProcess::~TestProcess() {
  if (running())
    stop(SIGTERM);
}

// The write end closes on return, so only the child holds it and the read end reaches end of file
// once the child has closed it. Any failure returns a default TestProcess that is not running.
TestProcess TestProcess::start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {};
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  SpawnOptions options;
  options.argv = argv;
  options.environment = environmentWith(environment);
  options.stdout_fd = write_end.get();
  options.stdin_from_null = true;
  TestProcess process;
  if (spawnProcess(options, &process.child_) != 0)
    return {};
  process.output_ = std::move(read_end);
  return process;
}

// Complete lines already in pending_ are checked before polling again, and a partial line stays
// for the next read. A poll timeout or failure loops back to the deadline check. End of file or a
// read error closes output_, so later calls return false at once.
bool TestProcess::waitForLine(const std::string& line, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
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
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buffer[512];
    const ssize_t got = ::read(output_.get(), buffer, sizeof(buffer));
    if (got <= 0 && !(got < 0 && errno == EINTR)) {
      output_.reset();
      return false;
    }
    if (got > 0)
      pending_.append(buffer, static_cast<size_t>(got));
  }
}

// A final text without a newline is never returned; it stays in pending_, where readToEnd collects
// it.
std::optional<std::string> TestProcess::nextLine(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string next = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return next;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !output_.valid())
      return std::nullopt;
    pollfd entry{output_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buffer[512];
    const ssize_t got = ::read(output_.get(), buffer, sizeof(buffer));
    if (got <= 0 && !(got < 0 && errno == EINTR)) {
      output_.reset();
      return std::nullopt;
    }
    if (got > 0)
      pending_.append(buffer, static_cast<size_t>(got));
  }
}

// Blocking reads with no deadline, starting from pending_ so that text already read is kept. It
// returns only once every writer has closed the pipe or a read fails.
std::string TestProcess::readToEnd() {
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

// output_ is closed only when the stop succeeds.
int TestProcess::stop(int signal) {
  int wait_status = 0;
  if (child_.stop(signal, kStopGrace, &wait_status) != 0)
    return -1;
  output_.reset();
  return shellStatusOf(wait_status);
}

// Scans the thread states every 200 µs until all are stopped or kSuspendPatience has passed.
bool TestProcess::suspend() {
  if (!running() || ::kill(pid(), SIGSTOP) != 0)
    return false;
  const auto deadline = Clock::now() + kSuspendPatience;
  while (!allThreadsStopped(pid())) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool TestProcess::resume() {
  return running() && ::kill(pid(), SIGCONT) == 0;
}

// output_ stays open, so readToEnd can still collect what the process wrote.
int TestProcess::wait() {
  int wait_status = 0;
  if (child_.wait(&wait_status) != 0)
    return -1;
  return shellStatusOf(wait_status);
}

}  // namespace quenda::test_support
