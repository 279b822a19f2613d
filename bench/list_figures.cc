// The whole-process list figures. Each round lists every registry and times batches of raw
// round trips in between, so the yardstick sees the same stretch of the machine.
#include "bench/list_figures.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "bench/echo_transaction.h"
#include "bench/process_status.h"
#include "bench/process_timer.h"
#include "bench/raw_ping_pong.h"
#include "bench/sample_stats.h"
#include "bench/service_rig.h"

namespace quenda::bench {
namespace {

constexpr double kMaxGrowthPerTenfold = 11;
constexpr double kMaxNameCostInRawRoundTrips = 3;
constexpr double kMaxDaemonPeakMib = 16;
// Lists of a smaller registry per round, at most (see the round's layout below).
constexpr int kMaxListRepeats = 10;
// Per half round.
constexpr int kRawBatchesPerRound = 3;
constexpr int kRawRoundTripsPerBatch = 400;

constexpr double kFailed = std::numeric_limits<double>::infinity();

// mardle list's output must be whole: the count, then one line per name with a descriptor.
bool listIsComplete(const ServiceRig& rig) {
  const test_support::ProcessResult result = rig.harness->mardle({"list"});
  const std::string heading = "Found " + std::to_string(rig.names) + " services:\n";
  int lines = 0;
  for (char c : result.out)
    lines += c == '\n' ? 1 : 0;
  const bool complete = result.status == 0 && result.out.rfind(heading, 0) == 0 &&
                        lines == rig.names + 1 && result.out.find(": []") == std::string::npos;
  if (!complete) {
    std::fprintf(stderr, "bench: mardle list over %d names: status %d, %d lines, err \"%s\"\n",
                 rig.names, result.status, lines, result.err.c_str());
  }
  return complete;
}

// 10000 as "10,000", as people write name counts.
std::string thousands(int count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace

std::vector<Figure> measureListFigures(Placement placement, const ListSettings& settings) {
  const std::string suffix = std::string(" (") + placementName(placement) + ")";
  const int largest = settings.sizes.back();
  const int second = settings.sizes[settings.sizes.size() - 2];
  const std::string growth_name =
      "mardle list, " + thousands(largest) + " / " + thousands(second) + " names" + suffix;
  const std::string cost_name = "mardle list, cost per name / 2 raw round trips" + suffix;
  std::optional<double> cost_bound;
  if (placement == Placement::kOneCpu)
    cost_bound = kMaxNameCostInRawRoundTrips;
  const std::vector<Figure> failed = {{growth_name, kFailed, "x", kMaxGrowthPerTenfold},
                                      {cost_name, kFailed, "x", cost_bound}};

  std::vector<std::unique_ptr<ServiceRig>> rigs;
  for (int names : settings.sizes) {
    rigs.push_back(startServiceRig(placement, names, settings.processes));
    if (rigs.back() == nullptr || !listIsComplete(*rigs.back()))
      return failed;
  }
  RawPingPong raw;
  if (!RawPingPong::start(echoRequestFrame(), echoReplyFrame(), &raw)) {
    std::fprintf(stderr, "bench: the raw ping-pong child did not start\n");
    return failed;
  }

  const std::vector<std::string> list = {test_support::mardlePath(), "list"};
  std::vector<std::vector<std::string>> environments;
  for (const auto& rig : rigs) {
    environments.push_back(environmentWith({rig->registryVariable()}));
    timeProcess(list, environments.back());  // warm-up
  }
  // Smaller registries are listed several times a round, so each size spends about as long
  // under the machine's load of the moment as the largest does; half of those runs (and of
  // the raw batches) come before the largest list and half after it.
  std::vector<int> repeats;
  for (const auto& rig : rigs)
    repeats.push_back(std::min(kMaxListRepeats, std::max(1, largest / rig->names)));
  const auto timeLists = [&](size_t index, int count, double* total) {
    for (int i = 0; i < count; ++i) {
      const TimedRun run = timeProcess(list, environments[index]);
      if (run.status != 0) {
        std::fprintf(stderr, "bench: mardle list over %d names ended with %d\n", rigs[index]->names,
                     run.status);
        return false;
      }
      *total += run.seconds;
    }
    return true;
  };
  const size_t last = rigs.size() - 1;
  // Per round: the mean time of each size's lists, and the raw round trip.
  std::vector<std::vector<double>> seconds(rigs.size());
  std::vector<double> growths;
  std::vector<double> raw_nanos;
  for (int round = 0; round < settings.rounds; ++round) {
    std::vector<double> totals(rigs.size(), 0);
    for (int half = 0; half < 2; ++half) {
      for (size_t index = 0; index < last; ++index) {
        const int count = half == 0 ? repeats[index] / 2 : repeats[index] - repeats[index] / 2;
        if (!timeLists(index, count, &totals[index]))
          return failed;
      }
      raw_nanos.push_back(raw.nanosPerRoundTrip(kRawBatchesPerRound, kRawRoundTripsPerBatch));
      if (half == 0 && !timeLists(last, 1, &totals[last]))
        return failed;
    }
    for (size_t index = 0; index < rigs.size(); ++index)
      seconds[index].push_back(totals[index] / (index == last ? 1 : repeats[index]));
    growths.push_back(seconds[last].back() / seconds[last - 1].back());
  }

  std::vector<Figure> figures;
  std::vector<double> medians;
  for (size_t index = 0; index < rigs.size(); ++index) {
    medians.push_back(median(seconds[index]));
    figures.push_back(
        {"mardle list, " + thousands(rigs[index]->names) + " names, whole process, median" + suffix,
         medians.back() * 1e3,
         "ms",
         {}});
  }
  // The ratio is taken within each round, then the median of the rounds: a slow stretch of
  // the machine lands on both sides of a round's ratio.
  figures.push_back({growth_name, median(growths), "x", kMaxGrowthPerTenfold});
  const double per_name_us = medians.back() * 1e6 / largest;
  const double raw_us = median(raw_nanos) / 1e3;
  figures.push_back(
      {"mardle list, cost per name at " + thousands(largest) + suffix, per_name_us, "us", {}});
  figures.push_back({"raw AF_UNIX round trip, median" + suffix, raw_us, "us", {}});
  figures.push_back(
      {cost_name, raw_us > 0 ? per_name_us / (2 * raw_us) : kFailed, "x", cost_bound});
  if (settings.measure_memory) {
    const long peak = peakResidentKib(rigs.back()->harness->registryPid());
    figures.push_back({"quenda-registryd holding " + thousands(largest) + " names, VmHWM",
                       peak < 0 ? kFailed : static_cast<double>(peak) / 1024, "MiB",
                       kMaxDaemonPeakMib});
  }
  return figures;
}

}  // namespace quenda::bench
