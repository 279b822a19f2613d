// PrivateRegistry: the readiness handshake is one pipe. The daemon writes "ready\n" to its
// end once it listens and closes it; the session waits on the other end with a deadline.
#include "session/private_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <string>

#include "runtime/unique_fd.h"

extern char** environ;

namespace quenda {
namespace {

bool isExecutableFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  return environment;
}

// Reads from fd until "ready\n" or end of file, for at most timeout.
[[nodiscard]] status_t awaitReadyLine(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  while (received.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return kTimedOut;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      return -errno;
    if (ready <= 0)
      continue;
    std::array<char, 64> chunk;
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno != EINTR)
      return -errno;
    if (got == 0)
      return kDeadObject;
    if (got > 0)
      received.append(chunk.data(), static_cast<size_t>(got));
  }
  return received.starts_with("ready\n") ? kOk : kBadValue;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name, std::string_view own_directory,
                                       std::string_view search_path) {
  if (!own_directory.empty()) {
    std::string beside = std::string(own_directory) + "/" + std::string(name);
    if (isExecutableFile(beside))
      return beside;
  }
  while (!search_path.empty()) {
    const size_t colon = search_path.find(':');
    std::string_view directory = search_path.substr(0, colon);
    search_path =
        colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    if (directory.empty())
      directory = ".";  // an empty PATH entry means the current folder
    std::string candidate = std::string(directory) + "/" + std::string(name);
    if (isExecutableFile(candidate))
      return candidate;
  }
  return std::nullopt;
}

std::string ownExecutableDirectory() {
  std::array<char, 4096> buffer;
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
    return {};
  const std::string path(buffer.data(), static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

status_t PrivateRegistry::start(const std::string& daemon_program, const std::string& socket_path,
                                const sigset_t* child_signal_mask,
                                std::chrono::milliseconds ready_timeout) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return -errno;
  UniqueFd ready_read(pipe_ends[0]);
  UniqueFd ready_write(pipe_ends[1]);

  SpawnOptions options;
  // Only trouble reaches the command's terminal, not a line per registration.
  options.argv = {
      daemon_program, "--socket", socket_path, "--ready-fd", std::to_string(ready_write.get()),
      "--log-level",  "warning"};
  options.environment = currentEnvironment();
  options.signal_mask = child_signal_mask;
  options.inherit_fd = ready_write.get();
  options.own_process_group = true;
  options.end_with_parent = true;
  options.stdin_from_null = true;
  ChildProcess process;
  if (const status_t status = spawnProcess(options, &process); status != kOk)
    return status;
  ready_write.reset();  // so that the daemon's exit shows as end of file

  const status_t ready = awaitReadyLine(ready_read.get(), ready_timeout);
  if (ready != kOk)
    return ready;  // process's destructor kills and reaps the daemon
  process_ = std::move(process);
  return kOk;
}

void PrivateRegistry::stop(std::chrono::milliseconds grace) {
  if (!process_.running())
    return;
  int ignored;
  (void)process_.terminate(grace, &ignored);
}

}  // namespace quenda
