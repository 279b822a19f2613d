// One client process of the benchmarks that drive the demo echo service from many processes:
// finds it, warms up, prints "ready", waits for one byte on standard input (the common start),
// makes CALLS echo calls and prints its start, its end (CLOCK_MONOTONIC nanoseconds, the same
// clock in every process) and the CPU time it used in between (nanoseconds, user and system),
// then each call's latency in nanoseconds, one per line.
//   call_loop_client CALLS      (QUENDA_REGISTRY names the registry)
//
// It includes only the public headers and its neighbour loop_client_report.h (found beside
// this file, whatever the include path), so that bench/run_benchmarks.sh --baseline can build
// this same file against an older tree; that is also why the echo request is spelled out here
// rather than taken from bench/echo_transaction.h.
#include <cstdio>
#include <cstdlib>

#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"

#include "loop_client_report.h"

namespace {

constexpr char kEchoName[] = "demo";
constexpr char kEchoDescriptor[] = "quenda.demo.IEcho";
constexpr uint32_t kEchoCode = 1;
constexpr int32_t kEchoValue = 7;

}  // namespace

int main(int argc, char** argv) {
  using namespace quenda;
  const long calls = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (calls < 1)
    return 2;
  const sp<IServiceManager> registry = defaultServiceManager();
  const sp<IBinder> echo =
      registry != nullptr ? registry->findService(String16(kEchoName)) : nullptr;
  if (echo == nullptr)
    return 1;
  Parcel request;
  request.writeInterfaceToken(String16(kEchoDescriptor));
  request.writeInt32(kEchoValue);
  const auto call = [&] {
    Parcel reply;
    return echo->sendTransaction(kEchoCode, request, &reply, 0) == kOk;
  };
  return quenda::bench::warmUpAndTimeCalls(calls, call);
}
