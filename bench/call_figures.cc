// The whole-process call figures. Runs of mardle and of the yardstick alternate, and which
// goes first alternates too, so a neighbour's burst of work lands on both alike.
#include "bench/call_figures.h"

#include <cstdio>
#include <limits>

#include "bench/echo_transaction.h"
#include "bench/process_timer.h"
#include "bench/sample_stats.h"
#include "bench/service_rig.h"

namespace quenda::bench {
namespace {

constexpr double kMaxRatioToTrivial = 1.25;
constexpr double kMaxCallPeakMib = 2;
constexpr int kWarmUpRuns = 5;
constexpr int kMemoryRuns = 5;
constexpr char kExpectedOutput[] = "Result: Parcel(i32 7)\n";

constexpr double kFailed = std::numeric_limits<double>::infinity();

std::string where(Placement placement) {
  return std::string(" (") + placementName(placement) + ")";
}

// The largest peak the probe reports over `runs` runs of argv, in MiB; infinity when a run
// fails.
double peakMib(const ServiceRig& rig, const std::string& probe,
               const std::vector<std::string>& argv, int runs) {
  std::vector<std::string> probed = {probe};
  probed.insert(probed.end(), argv.begin(), argv.end());
  std::vector<double> peaks;
  for (int i = 0; i < runs; ++i) {
    const testing::ProcessResult result = rig.harness->run(probed);
    long kib = 0;
    int status = -1;
    if (result.status != 0 || std::sscanf(result.out.c_str(), "%ld %d", &kib, &status) != 2 ||
        status != 0) {
      std::fprintf(stderr, "bench: %s under the memory probe failed: %s%s\n", argv[0].c_str(),
                   result.out.c_str(), result.err.c_str());
      return kFailed;
    }
    peaks.push_back(static_cast<double>(kib) / 1024);
  }
  return maximum(peaks);
}

}  // namespace

std::vector<Figure> measureCallFigures(Placement placement, const CallSettings& settings) {
  const std::string suffix = where(placement);
  const Figure failed{"mardle call / trivial static program" + suffix, kFailed, "x",
                      kMaxRatioToTrivial};
  const std::unique_ptr<ServiceRig> rig = startServiceRig(placement, kNamesPerDemo, 1);
  if (rig == nullptr)
    return {failed};
  const std::vector<std::string> call = {testing::mardlePath(), "call", kEchoName, "1", "i32", "7"};
  const testing::ProcessResult check = rig->harness->run(call);
  if (check.status != 0 || check.out != kExpectedOutput) {
    std::fprintf(stderr, "bench: mardle call gave status %d, out \"%s\", err \"%s\"\n",
                 check.status, check.out.c_str(), check.err.c_str());
    return {failed};
  }
  const std::vector<std::string> trivial = {settings.trivial_program};
  const std::vector<std::string> environment = environmentWith({rig->registryVariable()});

  for (int i = 0; i < kWarmUpRuns; ++i) {
    timeProcess(trivial, environment);
    timeProcess(call, environment);
  }
  std::vector<double> call_seconds;
  std::vector<double> trivial_seconds;
  for (int i = 0; i < settings.runs; ++i) {
    TimedRun call_run;
    TimedRun trivial_run;
    if (i % 2 == 0) {
      trivial_run = timeProcess(trivial, environment);
      call_run = timeProcess(call, environment);
    } else {
      call_run = timeProcess(call, environment);
      trivial_run = timeProcess(trivial, environment);
    }
    if (call_run.status != 0 || trivial_run.status != 0) {
      std::fprintf(stderr, "bench: a timed run failed (mardle %d, trivial %d)\n", call_run.status,
                   trivial_run.status);
      return {failed};
    }
    call_seconds.push_back(call_run.seconds);
    trivial_seconds.push_back(trivial_run.seconds);
  }
  const double call_us = median(call_seconds) * 1e6;
  const double trivial_us = median(trivial_seconds) * 1e6;
  std::vector<Figure> figures = {
      {"mardle call demo 1 i32 7, whole process, median" + suffix, call_us, "us", {}},
      {"trivial static program, whole process, median" + suffix, trivial_us, "us", {}},
      {"mardle call / trivial static program" + suffix, call_us / trivial_us, "x",
       kMaxRatioToTrivial},
  };

  if (settings.measure_memory) {
    figures.push_back({"mardle call, peak resident (ru_maxrss)",
                       peakMib(*rig, settings.memory_probe, call, kMemoryRuns), "MiB",
                       kMaxCallPeakMib});
    figures.push_back({"trivial static program, peak resident (probe floor)",
                       peakMib(*rig, settings.memory_probe, trivial, kMemoryRuns),
                       "MiB",
                       {}});
  }
  return figures;
}

}  // namespace quenda::bench
