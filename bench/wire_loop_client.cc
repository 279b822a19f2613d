// wire_loop_client: the neutral client of the many-client figures. It does what
// call_loop_client does (finds the demo echo service, warms up, prints "ready", waits for one
// byte on standard input, makes CALLS echo calls and prints its start, its end, its CPU time
// and each call's latency, in nanoseconds, in the same lines), but speaks the wire itself:
// one connection, each frame written and its reply read by plain blocking calls, nothing of
// the runtime's calling side. Its waiting can then neither help nor hurt the servers it
// measures, and bench/compare_builds.py runs this one program against both builds.
//   wire_loop_client CALLS      (QUENDA_REGISTRY names the registry)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/blocking_wire.h"
#include "bench/echo_transaction.h"
#include "bench/loop_client_report.h"
#include "runtime/io/unix_socket.h"

namespace quenda::bench {
namespace {

int run(long calls) {
  const char* registry_path = ::getenv("QUENDA_REGISTRY");
  UniqueFd registry;
  ObjectAddress echo;
  UniqueFd service;
  if (registry_path == nullptr || connectToEndpoint(registry_path, &registry) != kOk ||
      !findObject(registry.get(), kEchoName, &echo) ||
      connectToEndpoint(echo.endpoint, &service) != kOk) {
    return 1;
  }
  registry.reset();
  const std::vector<uint8_t> frame = transactionFrame(echo.handle, kEchoCode, echoRequest());
  std::vector<uint8_t> reply;
  return warmUpAndTimeCalls(calls, [&] { return exchange(service.get(), frame, &reply); });
}

}  // namespace
}  // namespace quenda::bench

int main(int argc, char** argv) {
  const long calls = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (calls < 1) {
    std::fputs("usage: wire_loop_client CALLS\n", stderr);
    return 2;
  }
  return quenda::bench::run(calls);
}
