// PrivateRegistry: the daemon is started with the ready handshake (base/ready_pipe.h), so the
// command runs only once the registry listens.
#include "session/private_registry.h"

#include <unistd.h>

#include <array>
#include <string>

#include "base/ready_pipe.h"

namespace quenda {
namespace {

bool isExecutableFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// own_directory wins over the search path; for example, with an empty own_directory and
// search_path "/usr/bin::/bin", the candidates are /usr/bin/name, ./name, then /bin/name, and the
// first executable one is returned.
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
    // Without another colon the rest is the last entry, and the loop ends after trying it.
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
  // readlink writes no terminating NUL, and a length filling the whole buffer may be cut short, so
  // both that and an error give the empty "unknown" answer.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
    return {};
  const std::string path(buffer.data(), static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  // For "/opt/q/bin/quenda-session" this gives "/opt/q/bin"; a path with no slash gives empty.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The readiness pipe is made before the spawn because its write end's number goes into the
// daemon's argv and must stay open in the child through inherit_fd.
status_t PrivateRegistry::start(const std::string& daemon_program, const std::string& socket_path,
                                const sigset_t* child_signal_mask,
                                std::chrono::milliseconds ready_timeout) {
  ReadyPipe ready_pipe;
  if (const status_t status = ReadyPipe::create(&ready_pipe); status != kOk)
    return status;

  SpawnOptions options;
  // Only trouble reaches the command's terminal, not a line per registration.
  options.argv = {
      daemon_program, "--socket", socket_path, "--ready-fd", std::to_string(ready_pipe.writeFd()),
      "--log-level",  "warning"};
  options.environment = environmentWith();
  options.signal_mask = child_signal_mask;
  options.inherit_fd = ready_pipe.writeFd();
  options.own_process_group = true;
  options.end_with_parent = true;
  options.stdin_from_null = true;
  ChildProcess process;
  if (const status_t status = spawnProcess(options, &process); status != kOk)
    return status;
  const status_t ready = ready_pipe.await(ready_timeout);
  if (ready != kOk)
    return ready;  // process's destructor kills and reaps the daemon
  // process_ is set only after readiness, so stop() after a failed start finds nothing running.
  process_ = std::move(process);
  return kOk;
}

void PrivateRegistry::stop(std::chrono::milliseconds grace) {
  if (!process_.running())
    return;
  int ignored;
  (void)process_.stop(SIGTERM, grace, &ignored);
}

}  // namespace quenda
