// One client process of the threads-against-processes benchmark: finds the demo echo
// service, warms up, prints "ready", waits for one byte on standard input (the common start),
// makes CALLS echo calls and prints its start and end (CLOCK_MONOTONIC nanoseconds, the same
// clock in every process) and then each call's latency in nanoseconds, one per line.
//   call_loop_client CALLS      (QUENDA_REGISTRY names the registry)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/echo_transaction.h"
#include "quenda/service_manager.h"

int main(int argc, char** argv) {
  using namespace quenda;
  using Clock = std::chrono::steady_clock;
  const long calls = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (calls < 1)
    return 2;
  const sp<IServiceManager> registry = defaultServiceManager();
  const sp<IBinder> echo =
      registry != nullptr ? registry->findService(String16(bench::kEchoName)) : nullptr;
  if (echo == nullptr)
    return 1;
  const Parcel request = bench::echoRequest();
  for (int i = 0; i < 50; ++i) {
    Parcel reply;
    if (echo->sendTransaction(bench::kEchoCode, request, &reply, 0) != kOk)
      return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char go;
  if (::read(STDIN_FILENO, &go, 1) != 1)
    return 1;

  std::vector<long long> latencies;
  latencies.reserve(static_cast<size_t>(calls));
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    const auto before = Clock::now();
    Parcel reply;
    if (echo->sendTransaction(bench::kEchoCode, request, &reply, 0) != kOk)
      return 1;
    latencies.push_back(std::chrono::nanoseconds(Clock::now() - before).count());
  }
  const auto end = Clock::now();
  std::printf("%lld %lld\n", static_cast<long long>(start.time_since_epoch().count()),
              static_cast<long long>(end.time_since_epoch().count()));
  for (const long long latency : latencies)
    std::printf("%lld\n", latency);
  return 0;
}
