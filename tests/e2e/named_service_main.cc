// A service process for the end-to-end tests that registers exactly the names it is given,
// each with its own descriptor, so that a test controls the whole content of a registry:
//   quenda_e2e_named_service NAME DESCRIPTOR [NAME DESCRIPTOR]...
// Every object answers code 1 with i32 1. Prints "ready" once all names are registered and
// serves until SIGTERM; exits with 1 when a name is refused, 2 for a bad command line. With
// QUENDA_E2E_CLOSE_LISTENER set, it closes its listener before "ready" and keeps its names
// registered: a service gone unreachable while the registry still lists it.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runtime/calling/socket_transport.h"

#include "quenda/serve.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs("usage: quenda_e2e_named_service NAME DESCRIPTOR [NAME DESCRIPTOR]...\n", stderr);
    return 2;
  }
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  if (registry == nullptr)
    return 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const auto object = quenda::sp<quenda::ServiceObject>::make(
        quenda::String16(argv[i + 1]),
        std::initializer_list<std::pair<const uint32_t, quenda::TransactionHandler>>{
            {1, [](const quenda::Parcel&, quenda::Parcel* reply) {
               reply->writeInt32(1);
               return quenda::kOk;
             }}});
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
