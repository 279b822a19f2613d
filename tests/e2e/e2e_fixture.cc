// The shared pieces of the end-to-end suites.
#include "tests/e2e/e2e_fixture.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quenda::test_support {

const char* namedServicePath() {
  return QUENDA_E2E_NAMED_SERVICE_PATH;
}

// Checks once more after the deadline, so a condition that comes true during the last 5 ms sleep
// still counts, and a zero bound still asks once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

std::vector<std::string> listedNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  // The first line must begin with "Found "; rfind at position 0 tests only that prefix.
  if (!std::getline(lines, line) || line.rfind("Found ", 0) != 0)
    return names;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    // "0\tdemo: [quenda.demo.IEcho]" gives "demo": the text between the first tab and the last ":
    // [".
    const size_t bracket = line.rfind(": [");
    // Any line not of that shape makes the whole result empty, not a partial list.
    if (tab == std::string::npos || bracket == std::string::npos || bracket < tab)
      return {};
    names.push_back(line.substr(tab + 1, bracket - tab - 1));
  }
  return names;
}

bool anyThreadSleeping(pid_t pid) {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // The error_code overload makes a vanished process end the loop quietly, giving false instead of
  // throwing.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    // The first field of "syscall" is the number of the call the thread is blocked in.
    std::ifstream syscall_file(task.path() / "syscall");
    long number = -1;
    // A thread that is running has no number to read here, so it is skipped.
    if (syscall_file >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep))
      return true;
  }
  return false;
}

std::optional<uid_t> strangerUid() {
  constexpr char kStranger[] = "quenda-stranger";
  // Only root can add a user and start processes as it.
  if (::geteuid() != 0)
    return std::nullopt;
  if (::getpwnam(kStranger) == nullptr) {
    const ProcessResult made = runProcess({"/usr/sbin/useradd", "--system", "--no-create-home",
                                           "--shell", "/usr/sbin/nologin", kStranger},
                                          {});
    if (made.status != 0)
      return std::nullopt;
  }
  const passwd* entry = ::getpwnam(kStranger);
  // A uid of 0 is refused, so the answer is never root's.
  if (entry == nullptr || entry->pw_uid == 0)
    return std::nullopt;
  return entry->pw_uid;
}

ProcessResult EndToEndTest::mardle(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& extra_environment) const {
  // mardle's path becomes argv[0], and the arguments follow it in order.
  std::vector<std::string> argv = {mardlePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return harness_.run(argv, extra_environment);
}

}  // namespace quenda::test_support
