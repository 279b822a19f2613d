// The whole-process call figures. Runs of mardle and of the yardstick take turns (with the
// steps between them, which explain where the call's time goes), so a neighbour's burst of
// work lands on all of them alike.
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
// mardle's exit status when no registry answers.
constexpr int kNoRegistryStatus = 20;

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
    const test_support::ProcessResult result = rig.harness->run(probed);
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

// One program of the ladder and its timings.
struct Arm {
  const char* label;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  int expected_status;
  std::vector<double> seconds;
};

// Runs every arm `runs` times, a round at a time, each round starting one arm further on, so
// that no arm always follows the same one. False (with a message) when a run ends otherwise
// than expected.
bool runInRotation(std::vector<Arm>* arms, int runs) {
  for (int round = -kWarmUpRuns; round < runs; ++round) {
    for (size_t step = 0; step < arms->size(); ++step) {
      Arm& arm = (*arms)[(static_cast<size_t>(round + kWarmUpRuns) + step) % arms->size()];
      const TimedRun run = timeProcess(arm.argv, arm.environment);
      if (run.status != arm.expected_status) {
        std::fprintf(stderr, "bench: %s (%s) ended with %d, not %d\n", arm.argv[0].c_str(),
                     arm.label, run.status, arm.expected_status);
        return false;
      }
      if (round >= 0)
        arm.seconds.push_back(run.seconds);
    }
  }
  return true;
}

}  // namespace

std::vector<Figure> measureCallFigures(Placement placement, const CallSettings& settings) {
  const std::string suffix = where(placement);
  const Figure failed{"mardle call / trivial static program" + suffix, kFailed, "x",
                      kMaxRatioToTrivial};
  const std::unique_ptr<ServiceRig> rig = startServiceRig(placement, kNamesPerDemo, 1);
  if (rig == nullptr)
    return {failed};
  const std::vector<std::string> call = {
      test_support::mardlePath(), "call", kEchoName, "1", "i32", "7"};
  const test_support::ProcessResult check = rig->harness->run(call);
  if (check.status != 0 || check.out != kExpectedOutput) {
    std::fprintf(stderr, "bench: mardle call gave status %d, out \"%s\", err \"%s\"\n",
                 check.status, check.out.c_str(), check.err.c_str());
    return {failed};
  }

  // The ladder from the yardstick to the call, each step adding one part of the call's work,
  // so that the differences between medians say what each part costs.
  const std::vector<std::string> environment = environmentWith({rig->registryVariable()});
  const std::string absent = "QUENDA_REGISTRY=" + rig->harness->folder() + "/absent";
  std::vector<Arm> arms = {
      {"trivial", {settings.trivial_program}, environment, 0, {}},
      {"unreachable",
       {test_support::mardlePath(), "check", kEchoName},
       environmentWith({absent}),
       kNoRegistryStatus,
       {}},
      {"absent name", {test_support::mardlePath(), "check", "absent"}, environment, 0, {}},
      {"present name", {test_support::mardlePath(), "check", kEchoName}, environment, 0, {}},
      {"call", call, environment, 0, {}},
      {"bare client", {settings.bare_call_client}, environment, 0, {}},
      {"bare client, no queries", {settings.bare_call_client, "--no-queries"}, environment, 0, {}},
  };
  if (!runInRotation(&arms, settings.runs))
    return {failed};
  std::vector<double> us;
  for (const Arm& arm : arms)
    us.push_back(median(arm.seconds) * 1e6);
  const double trivial_us = us[0];
  const double call_us = us[4];
  const double bare_us = us[5];
  std::vector<Figure> figures = {
      {"mardle call demo 1 i32 7, whole process, median" + suffix, call_us, "us", {}},
      {"trivial static program, whole process, median" + suffix, trivial_us, "us", {}},
      {"mardle call / trivial static program" + suffix, call_us / trivial_us, "x",
       kMaxRatioToTrivial},
      {"  start-up, no registry at the path" + suffix, us[1] - us[0], "us", {}},
      {"  registry: connect, 2 round trips" + suffix, us[2] - us[1], "us", {}},
      {"  connect to the service process" + suffix, us[3] - us[2], "us", {}},
      {"  2 round trips to the service" + suffix, us[4] - us[3], "us", {}},
      {"same frames by a bare static client, median" + suffix, bare_us, "us", {}},
      {"bare client / trivial static program" + suffix, bare_us / trivial_us, "x", {}},
      {"bare client without the 2 descriptor queries / trivial" + suffix,
       us[6] / trivial_us,
       "x",
       {}},
  };

  if (settings.measure_memory) {
    figures.push_back({"mardle call, peak resident (ru_maxrss)",
                       peakMib(*rig, settings.memory_probe, call, kMemoryRuns), "MiB",
                       kMaxCallPeakMib});
    figures.push_back(
        {"trivial static program, peak resident (probe floor)",
         peakMib(*rig, settings.memory_probe, {settings.trivial_program}, kMemoryRuns),
         "MiB",
         {}});
  }
  return figures;
}

}  // namespace quenda::bench
