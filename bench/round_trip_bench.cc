// Transaction round trip of a small parcel against a raw AF_UNIX ping-pong of the same bytes.
//
// The service is a real quenda-demo process behind a real registry; the client is this
// process, calling the echo object through the runtime exactly as mardle does. The raw
// yardstick is a forked child answering plain reads with plain writes. Both are measured in
// the same run, repetitions interleaved, once with every process on one CPU (the bounded
// figure: no cross-CPU wake-ups, so it compares software cost) and once on all CPUs. A call
// whose request carries one descriptor (to the types service, which closes it and answers
// nothing) shows what a descriptor costs beside the call without one; the echo with one
// descriptor more sends it back, so it crosses twice. The raw ping-pong passing a descriptor
// each way, beside the same ping-pong by the same calls (sendmsg and recvmsg) without one,
// shows how much of that the kernel itself takes (the passing, installing and closing of the
// descriptor, which no code of ours can avoid). The plain ping-pong reads and writes, which
// costs another amount, so it is no yardstick for the descriptor. The same call while `mardle
// monitor` follows the echo service's calls shows what an attached monitor costs; the other rows
// run with none. A call with a list of 10,000 strings (the types service's echoList, through
// the generated proxy, which encodes and decodes every string) is measured beside the same
// bytes sent as one bytes value (echoBytes): what a list's entries cost beyond their bytes.
// Each of the strings is made three times per call (decoded by the service, copied by its
// handler, decoded here) and written twice, inside its String16 each time; the bytes value is
// a few block copies.
//
// The allocator's thresholds are pinned for this process and the ones it starts. Left to
// itself, glibc serves a block from fresh mapped pages (and unmaps it when freed) whenever it
// is at least as large as the largest it has freed so far, so that one of these two calls
// (which one depends on the order in which the rows happened to run) paid the mapping, a page
// fault per page and the unmapping of its buffers on every call, up to five times its cost,
// and the ratio swung between 0.6x and 5x from run to run. Pinned at the largest value glibc
// would raise them to itself, every buffer of both calls comes from the heap and stays there.
//
// Besides Google Benchmark's own flags: --table FILE appends the summary rows to FILE.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_pin.h"
#include "bench/echo_transaction.h"
#include "bench/figure_table.h"
#include "bench/raw_ping_pong.h"
#include "quenda/service_manager.h"
#include "quenda/unique_fd.h"
#include "testing/process_harness.h"
#include "types.h"

namespace quenda::bench {
namespace {

constexpr double kMaxRatioToRaw = 1.5;
// A call whose request carries one descriptor may cost at most this much more than one without.
constexpr double kMaxDescriptorRatio = 1.15;
// A call may cost at most this much more while a monitor follows the service's calls.
constexpr double kMaxMonitoredRatio = 1.3;
constexpr int kRepetitions = 12;
// The demo's types service and its closeFd method, as services/types.qi has them.
constexpr char kTypesName[] = "demo.types";
constexpr char kTypesDescriptor[] = "quenda.demo.ITypes";
constexpr uint32_t kTypesCloseFd = 7;
constexpr double kMinSecondsPerRepetition = 0.1;
// A call with a list of strings may cost at most this much more than its bytes as one value.
constexpr double kMaxListRatio = 1.5;
constexpr size_t kListStrings = 10000;

// One echo service and one raw child, both started under a placement.
struct Rig {
  Placement placement = Placement::kAllCpus;
  std::unique_ptr<test_support::ProcessHarness> harness;
  test_support::TestProcess demo;
  sp<IBinder> echo;
  sp<IBinder> types;
  RawPingPong raw;
  RawPingPong raw_by_messages;
  RawPingPong raw_with_descriptor;
};

// Starts the pieces under placement (this thread keeps it). Null, with a message, on failure.
std::unique_ptr<Rig> startRig(Placement placement) {
  if (!place(placement)) {
    std::fprintf(stderr, "round_trip_bench: cannot set the CPU placement\n");
    return nullptr;
  }
  auto rig = std::make_unique<Rig>();
  rig->placement = placement;
  rig->harness = std::make_unique<test_support::ProcessHarness>();
  if (!rig->harness->registryStarted()) {
    std::fprintf(stderr, "round_trip_bench: quenda-registryd did not start\n");
    return nullptr;
  }
  rig->demo = rig->harness->startDemo();
  if (!rig->demo.running()) {
    std::fprintf(stderr, "round_trip_bench: quenda-demo did not start\n");
    return nullptr;
  }
  // The library finds the registry through the environment, as any client does.
  ::setenv("QUENDA_REGISTRY", rig->harness->registryPath().c_str(), 1);
  const sp<IServiceManager> registry = defaultServiceManager();
  if (registry != nullptr) {
    rig->echo = registry->findService(String16(kEchoName));
    rig->types = registry->findService(String16(kTypesName));
  }
  Parcel reply;
  if (rig->echo == nullptr ||
      rig->echo->sendTransaction(kEchoCode, echoRequest(), &reply, 0) != kOk ||
      reply.data().size() != echoReply().data().size()) {
    std::fprintf(stderr, "round_trip_bench: the echo service does not answer as expected\n");
    return nullptr;
  }
  if (rig->types == nullptr) {
    std::fprintf(stderr, "round_trip_bench: %s is not registered\n", kTypesName);
    return nullptr;
  }
  if (!RawPingPong::start(echoRequestFrame(), echoReplyFrame(), &rig->raw)) {
    std::fprintf(stderr, "round_trip_bench: the raw ping-pong child did not start\n");
    return nullptr;
  }
  if (!RawPingPong::startWithMessages(echoRequestFrame(), echoReplyFrame(),
                                      &rig->raw_by_messages)) {
    std::fprintf(stderr, "round_trip_bench: the raw ping-pong child by messages did not start\n");
    return nullptr;
  }
  UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_device.valid() ||
      !RawPingPong::startWithDescriptor(echoRequestFrame(), echoReplyFrame(),
                                        std::move(null_device), &rig->raw_with_descriptor)) {
    std::fprintf(stderr,
                 "round_trip_bench: the raw ping-pong child with descriptors did not start\n");
    return nullptr;
  }
  return rig;
}

// The timed loop of every quenda row: the call of code with request, whose reply must carry
// descriptors_back descriptors.
void callInLoop(benchmark::State& state, IBinder* target, uint32_t code, const Parcel& request,
                size_t descriptors_back) {
  for (auto _ : state) {
    Parcel reply;
    if (target->sendTransaction(code, request, &reply, 0) != kOk ||
        reply.fileDescriptors().size() != descriptors_back) {
      state.SkipWithError("the transaction failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

void echoInLoop(benchmark::State& state, Rig* rig, const Parcel& request, size_t descriptors_back) {
  callInLoop(state, rig->echo.get(), kEchoCode, request, descriptors_back);
}

void quendaRoundTrip(benchmark::State& state, Rig* rig) {
  place(rig->placement);
  echoInLoop(state, rig, echoRequest(), 0);
}

// /dev/null to the types service's closeFd: the descriptor goes one way, and the answer is
// empty.
void quendaRoundTripWithDescriptorIn(benchmark::State& state, Rig* rig) {
  place(rig->placement);
  const UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Parcel request;
  request.writeInterfaceToken(String16(kTypesDescriptor));
  if (request.writeFileDescriptor(null_device.get()) != kOk) {
    state.SkipWithError("cannot attach a descriptor");
    return;
  }
  callInLoop(state, rig->types.get(), kTypesCloseFd, request, 0);
}

// The echo request with /dev/null attached: the echo answers with its entries and their
// descriptors, so one descriptor goes each way.
void quendaRoundTripWithDescriptor(benchmark::State& state, Rig* rig) {
  place(rig->placement);
  const UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Parcel request = echoRequest();
  if (request.writeFileDescriptor(null_device.get()) != kOk) {
    state.SkipWithError("cannot attach a descriptor");
    return;
  }
  echoInLoop(state, rig, request, 1);
}

// Starts `mardle monitor` on the echo service, its lines going to a file of the rig's folder,
// and returns once it prints calls: the service then reports each call to it. Not running, on
// failure. The monitor inherits this thread's placement.
test_support::TestProcess startMonitor(Rig* rig) {
  const std::string lines = rig->harness->folder() + "/monitor-lines";
  test_support::TestProcess monitor =
      test_support::TestProcess::start({"/bin/sh", "-c", "exec \"$0\" monitor \"$1\" > \"$2\"",
                                        test_support::mardlePath(), kEchoName, lines},
                                       {"QUENDA_REGISTRY=" + rig->harness->registryPath()});
  const Parcel request = echoRequest();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (monitor.running() && std::chrono::steady_clock::now() < deadline) {
    Parcel reply;
    if (rig->echo->sendTransaction(kEchoCode, request, &reply, 0) != kOk)
      break;
    struct stat status;
    if (::stat(lines.c_str(), &status) == 0 && status.st_size > 0)
      return monitor;
  }
  monitor.stop();
  return monitor;
}

// The plain round trip with a monitor attached for the repetition, and stopped (by its pid)
// after it, so that no other row runs while the service records its calls.
void quendaRoundTripMonitored(benchmark::State& state, Rig* rig) {
  place(rig->placement);
  test_support::TestProcess monitor = startMonitor(rig);
  if (!monitor.running()) {
    state.SkipWithError("mardle monitor did not attach");
    return;
  }
  echoInLoop(state, rig, echoRequest(), 0);
  monitor.stop();  // the loop is over: not timed
}

// "entry-00000" and on: short names, as a listing of keys holds.
std::vector<String16> manyStrings() {
  std::vector<String16> strings;
  for (size_t i = 0; i < kListStrings; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "entry-%05zu", i);
    strings.emplace_back(name);
  }
  return strings;
}

void quendaStringList(benchmark::State& state, Rig* rig) {
  place(rig->placement);
  const demo::TypesProxy proxy(rig->types);
  const std::vector<String16> strings = manyStrings();
  for (auto _ : state) {
    std::vector<String16> same;
    if (proxy.echoList(strings, &same) != kOk || same.size() != strings.size()) {
      state.SkipWithError("the list call failed");
      break;
    }
    benchmark::DoNotOptimize(same);
  }
}

// The list's own encoding, as one bytes value.
void quendaSameBytes(benchmark::State& state, Rig* rig) {
  place(rig->placement);
  const demo::TypesProxy proxy(rig->types);
  Parcel encoded;
  interface_support::writeValue(encoded, manyStrings());
  const std::vector<uint8_t> bytes(encoded.data().begin(), encoded.data().end());
  for (auto _ : state) {
    std::vector<uint8_t> same;
    if (proxy.echoBytes(bytes, &same) != kOk || same.size() != bytes.size()) {
      state.SkipWithError("the bytes call failed");
      break;
    }
    benchmark::DoNotOptimize(same);
  }
}

void rawInLoop(benchmark::State& state, Rig* rig, RawPingPong& raw) {
  place(rig->placement);
  for (auto _ : state) {
    if (!raw.roundTrip()) {
      state.SkipWithError("the raw child is gone");
      break;
    }
  }
}

void rawRoundTrip(benchmark::State& state, Rig* rig) {
  rawInLoop(state, rig, rig->raw);
}

void rawRoundTripByMessages(benchmark::State& state, Rig* rig) {
  rawInLoop(state, rig, rig->raw_by_messages);
}

void rawRoundTripWithDescriptor(benchmark::State& state, Rig* rig) {
  rawInLoop(state, rig, rig->raw_with_descriptor);
}

// The console output, plus each benchmark's median over the repetitions, in microseconds.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  // 0 when the benchmark did not produce a median.
  double median(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> medians_;
};

std::string benchmarkName(const char* what, Placement placement) {
  return std::string(what) + (placement == Placement::kOneCpu ? "/one_cpu" : "/all_cpus");
}

void registerFor(Rig* rig) {
  const auto configure = [](benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->MinTime(kMinSecondsPerRepetition)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  };
  configure(benchmark::RegisterBenchmark(benchmarkName("quenda_round_trip", rig->placement).c_str(),
                                         quendaRoundTrip, rig));
  configure(
      benchmark::RegisterBenchmark(benchmarkName("quenda_round_trip_fd_in", rig->placement).c_str(),
                                   quendaRoundTripWithDescriptorIn, rig));
  configure(
      benchmark::RegisterBenchmark(benchmarkName("quenda_round_trip_fd", rig->placement).c_str(),
                                   quendaRoundTripWithDescriptor, rig));
  configure(benchmark::RegisterBenchmark(
      benchmarkName("quenda_round_trip_monitored", rig->placement).c_str(),
      quendaRoundTripMonitored, rig));
  configure(benchmark::RegisterBenchmark(
      benchmarkName("quenda_string_list", rig->placement).c_str(), quendaStringList, rig));
  configure(benchmark::RegisterBenchmark(benchmarkName("quenda_same_bytes", rig->placement).c_str(),
                                         quendaSameBytes, rig));
  configure(benchmark::RegisterBenchmark(benchmarkName("raw_round_trip", rig->placement).c_str(),
                                         rawRoundTrip, rig));
  configure(benchmark::RegisterBenchmark(
      benchmarkName("raw_round_trip_msg", rig->placement).c_str(), rawRoundTripByMessages, rig));
  configure(benchmark::RegisterBenchmark(benchmarkName("raw_round_trip_fd", rig->placement).c_str(),
                                         rawRoundTripWithDescriptor, rig));
}

std::vector<Figure> figuresFrom(const MedianCollector& medians, Placement placement) {
  const double quenda = medians.median(benchmarkName("quenda_round_trip", placement));
  const double raw = medians.median(benchmarkName("raw_round_trip", placement));
  const std::string where = std::string(" (") + placementName(placement) + ")";
  std::vector<Figure> figures;
  figures.push_back({"round trip, quenda transaction, median" + where, quenda, "us", {}});
  figures.push_back({"round trip, raw AF_UNIX ping-pong, median" + where, raw, "us", {}});
  std::optional<double> bound;
  if (placement == Placement::kOneCpu)
    bound = kMaxRatioToRaw;
  // A missing median shows as an infinite ratio, which fails.
  const double ratio =
      raw > 0 && quenda > 0 ? quenda / raw : std::numeric_limits<double>::infinity();
  figures.push_back({"round trip, quenda / raw" + where, ratio, "x", bound});
  const double fd_in = medians.median(benchmarkName("quenda_round_trip_fd_in", placement));
  figures.push_back(
      {"round trip with one descriptor in the request, median" + where, fd_in, "us", {}});
  const double fd_in_ratio =
      fd_in > 0 && quenda > 0 ? fd_in / quenda : std::numeric_limits<double>::infinity();
  figures.push_back({"round trip, one descriptor in the request / none" + where, fd_in_ratio, "x",
                     kMaxDescriptorRatio});
  const double with_fd = medians.median(benchmarkName("quenda_round_trip_fd", placement));
  figures.push_back({"round trip with one descriptor each way, median" + where, with_fd, "us", {}});
  const double fd_ratio =
      with_fd > 0 && quenda > 0 ? with_fd / quenda : std::numeric_limits<double>::infinity();
  figures.push_back({"round trip, one descriptor each way / none" + where, fd_ratio, "x", {}});
  // The kernel's part: what one descriptor each way adds to the raw ping-pong by the same
  // calls, beside what it adds to the call; the rest is ours.
  const double raw_messages = medians.median(benchmarkName("raw_round_trip_msg", placement));
  const double raw_fd = medians.median(benchmarkName("raw_round_trip_fd", placement));
  figures.push_back(
      {"raw ping-pong by sendmsg/recvmsg, no descriptor, median" + where, raw_messages, "us", {}});
  figures.push_back(
      {"raw ping-pong with one descriptor each way, median" + where, raw_fd, "us", {}});
  if (raw_fd > 0 && raw_messages > 0 && with_fd > 0 && quenda > 0) {
    const double kernels = raw_fd - raw_messages;
    const double calls = with_fd - quenda;
    figures.push_back({"descriptor each way's cost, raw ping-pong" + where, kernels, "us", {}});
    figures.push_back({"descriptor each way's cost, quenda call" + where, calls, "us", {}});
    figures.push_back({"descriptor each way's cost, quenda call beyond the kernel's" + where,
                       calls - kernels,
                       "us",
                       {}});
  }
  const double monitored = medians.median(benchmarkName("quenda_round_trip_monitored", placement));
  figures.push_back({"round trip with a monitor attached, median" + where, monitored, "us", {}});
  const double monitored_ratio =
      monitored > 0 && quenda > 0 ? monitored / quenda : std::numeric_limits<double>::infinity();
  figures.push_back({"round trip, with a monitor attached / without" + where, monitored_ratio, "x",
                     kMaxMonitoredRatio});
  const double list = medians.median(benchmarkName("quenda_string_list", placement));
  const double bytes = medians.median(benchmarkName("quenda_same_bytes", placement));
  figures.push_back({"call with a list of 10,000 strings, median" + where, list, "us", {}});
  figures.push_back(
      {"call with the same bytes as one bytes value, median" + where, bytes, "us", {}});
  figures.push_back({"call, list of 10,000 strings / the same bytes" + where,
                     list > 0 && bytes > 0 ? list / bytes : std::numeric_limits<double>::infinity(),
                     "x", bound.has_value() ? std::optional<double>(kMaxListRatio) : std::nullopt});
  return figures;
}

}  // namespace
}  // namespace quenda::bench

namespace {

// glibc's own ceiling for its sliding mapping threshold on 64-bit, and the trim threshold it
// sets beside it (twice as much).
constexpr int kPinnedMmapThreshold = 32 << 20;
constexpr int kPinnedTrimThreshold = 64 << 20;

// Pins the thresholds here and, through the tunables that glibc reads at start, in every
// process started from here on; a caller's own tunables are kept.
void pinAllocatorThresholds() {
  (void)::mallopt(M_MMAP_THRESHOLD, kPinnedMmapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kPinnedTrimThreshold);
  const std::string pinned = "glibc.malloc.mmap_threshold=" + std::to_string(kPinnedMmapThreshold) +
                             ":glibc.malloc.trim_threshold=" + std::to_string(kPinnedTrimThreshold);
  (void)::setenv("GLIBC_TUNABLES", pinned.c_str(), /*overwrite=*/0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenda::bench;
  pinAllocatorThresholds();
  // Our own flag out, defaults in front of the caller's flags so that the caller's win.
  std::string table_path;
  std::vector<char*> arguments = {argv[0]};
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--table" && i + 1 < argc) {
      table_path = argv[++i];
    } else {
      arguments.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
    return 2;

  std::unique_ptr<Rig> one_cpu = startRig(Placement::kOneCpu);
  std::unique_ptr<Rig> all_cpus = startRig(Placement::kAllCpus);
  if (one_cpu == nullptr || all_cpus == nullptr)
    return 1;
  registerFor(one_cpu.get());
  registerFor(all_cpus.get());

  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::vector<Figure> figures = figuresFrom(collector, Placement::kOneCpu);
  for (Figure& figure : figuresFrom(collector, Placement::kAllCpus))
    figures.push_back(std::move(figure));
  std::printf("\n");
  printFigures(figures);
  if (!table_path.empty() && !appendFigures(figures, table_path)) {
    std::fprintf(stderr, "round_trip_bench: cannot write %s\n", table_path.c_str());
    return 1;
  }
  return allPass(figures) ? 0 : 1;
}
