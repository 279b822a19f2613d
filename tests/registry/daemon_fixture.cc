// RegistryDaemonTest: the daemon is started with --ready-fd on a pipe, so a test begins once
// the socket listens rather than after a guessed delay.
#include "tests/registry/daemon_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "runtime/unique_fd.h"

// POSIX leaves the declaration of environ to the program; currentEnvironment walks it up to its
// null entry.
extern char** environ;

namespace quenda::testing {
namespace {

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  return environment;
}

// Starts the daemon with arguments; with ready set, it gets a readiness pipe and this waits
// for its line. kOk once it is ready (or merely started, without ready).
status_t spawnDaemon(const std::vector<std::string>& arguments, bool ready, ChildProcess* child) {
  // O_CLOEXEC keeps both ends out of other children; the daemon is given the write end only
  // through inherit_fd and the number passed with --ready-fd.
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return -errno;
  UniqueFd ready_read(pipe_ends[0]);
  UniqueFd ready_write(pipe_ends[1]);
  SpawnOptions options;
  options.argv = {registrydPath()};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  if (ready) {
    options.argv.push_back("--ready-fd");
    options.argv.push_back(std::to_string(ready_write.get()));
    options.inherit_fd = ready_write.get();
  }
  options.environment = currentEnvironment();
  options.stdin_from_null = true;
  options.end_with_parent = true;  // a test killed midway leaves no daemon behind
  if (const status_t status = spawnProcess(options, child); status != kOk)
    return status;
  // Closing our copy of the write end leaves the daemon as its only holder, so a daemon that dies
  // before writing makes poll report a hang-up and read return 0, which yields kDeadObject rather
  // than waiting out kPatience.
  ready_write.reset();
  if (!ready)
    return kOk;
  pollfd waiting{ready_read.get(), POLLIN, 0};
  // Any poll result of zero or less, timeout or error, is reported as kTimedOut.
  if (::poll(&waiting, 1, static_cast<int>(kPatience.count())) <= 0)
    return kTimedOut;
  // At most 7 bytes are read into 8 zeroed ones, so the line stays terminated; only exactly
  // "ready\n" (6 bytes) counts, and a partial "rea" (3) gives kDeadObject.
  char line[8] = {};
  const ssize_t got = ::read(ready_read.get(), line, sizeof(line) - 1);
  return got == 6 && std::string(line) == "ready\n" ? kOk : kDeadObject;
}

}  // namespace

const char* registrydPath() {
  return QUENDA_REGISTRYD_PATH;
}

size_t residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For a line such as "VmRSS:   5120 kB", the text after the 6-character prefix parses to 5120;
    // a missing line or process gives 0.
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      size_t kib = 0;
      fields >> kib;
      return kib;
    }
  }
  return 0;
}

int runDaemonToExit(const std::vector<std::string>& arguments) {
  ChildProcess child;
  if (spawnDaemon(arguments, false, &child) != kOk)
    return -1;
  // Without a readiness pipe, exit is polled every 5 ms until kPatience runs out, then -1.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int wait_status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.tryWait(&wait_status))
      return shellStatusOf(wait_status);
    ::usleep(5000);
  }
  return -1;  // child's destructor kills it
}

void RegistryDaemonTest::SetUp() {
  ASSERT_EQ(TempDirectory::create("quenda-registryd-test", &folder_), kOk);
  socket_path_ = folder_.path() + "/registry";
}

void RegistryDaemonTest::startDaemon(const std::vector<std::string>& options) {
  // --socket comes first so that every daemon of a test listens inside its temporary folder.
  std::vector<std::string> arguments = {"--socket", socket_path_};
  arguments.insert(arguments.end(), options.begin(), options.end());
  ASSERT_EQ(spawnDaemon(arguments, true, &daemon_), kOk) << "the daemon did not get ready";
}

int RegistryDaemonTest::stopDaemon(int signal_number) {
  daemon_.signal(signal_number);
  int wait_status = 0;
  // -1 when the daemon could not be reaped; otherwise its status as a shell would report it.
  if (daemon_.wait(&wait_status) != kOk)
    return -1;
  return shellStatusOf(wait_status);
}

RawClient RegistryDaemonTest::connect() {
  RawClient client;
  EXPECT_EQ(RawClient::connect(socket_path_, &client), kOk);
  return client;
}

::testing::AssertionResult RegistryDaemonTest::serving() {
  // A daemon counts as serving only if a fresh connection completes a full list round trip.
  RawClient client;
  if (const status_t status = RawClient::connect(socket_path_, &client); status != kOk)
    return ::testing::AssertionFailure() << "connect failed: " << status;
  status_t status = kOk;
  listNames(client, &status);
  if (status != kOk)
    return ::testing::AssertionFailure() << "list failed: " << status;
  return ::testing::AssertionSuccess();
}

}  // namespace quenda::testing
