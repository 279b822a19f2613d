// A service process for the end-to-end tests that registers exactly the names it is given,
// each with its own descriptor, so that a test controls the whole content of a registry:
//   quenda_e2e_named_service NAME DESCRIPTOR [NAME DESCRIPTOR]...
// Every object answers code 1 with i32 1. Prints "ready" once all names are registered and
// serves until SIGTERM; exits with 1 when a name is refused, 2 for a bad command line. With
// QUENDA_E2E_CLOSE_LISTENER set, it closes its listener before "ready" and keeps its names
// registered: a service gone unreachable while the registry still lists it. With
// QUENDA_E2E_KEEP_DUMPS set, every object answers the dump transaction as a hostile service
// would: it keeps a duplicate of every descriptor it holds meanwhile, the one passed among
// them, writes terminal control sequences, and with the argument "hang" waits 10 s first.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/calling/socket_transport.h"

#include "quenda/serve.h"

namespace {

quenda::status_t keepAndScribble(quenda::DumpOutput& out,
                                 const std::vector<quenda::String16>& args) {
  static std::mutex mutex;
  static std::vector<quenda::UniqueFd> kept;
  {
    const std::lock_guard lock(mutex);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      const int fd = static_cast<int>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
      if (fd > STDERR_FILENO)
        kept.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    }
  }
  if (!args.empty() && args[0] == quenda::String16("hang"))
    std::this_thread::sleep_for(std::chrono::seconds(10));
  out.write("\x1b[2J\x1b]2;owned\x07root# \ttab\n");
  return quenda::kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs("usage: quenda_e2e_named_service NAME DESCRIPTOR [NAME DESCRIPTOR]...\n", stderr);
    return 2;
  }
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  if (registry == nullptr)
    return 1;
  const bool keep_dumps = std::getenv("QUENDA_E2E_KEEP_DUMPS") != nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const auto object = quenda::sp<quenda::ServiceObject>::make(
        quenda::String16(argv[i + 1]),
        std::initializer_list<std::pair<const uint32_t, quenda::TransactionHandler>>{
            {1,
             [](const quenda::Parcel&, quenda::Parcel* reply) {
               reply->writeInt32(1);
               return quenda::kOk;
             }}},
        keep_dumps ? quenda::DumpHandler(keepAndScribble) : quenda::DumpHandler());
    if (registry->addService(quenda::String16(argv[i]), object) != quenda::kOk) {
      std::fprintf(stderr, "quenda_e2e_named_service: cannot register %s\n", argv[i]);
      return 1;
    }
  }
  const bool close_listener = std::getenv("QUENDA_E2E_CLOSE_LISTENER") != nullptr;
  return quenda::serveUntilSignalled([close_listener] {
    if (close_listener)
      quenda::SocketTransport::install().stopServing(std::chrono::milliseconds(0));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  });
}
