// The registry restart figure: names back after a restart, polled with list requests.
#include "bench/restart_figures.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/wire_format.h"
#include "bench/sample_stats.h"
#include "bench/service_rig.h"
#include "quenda/service_manager.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"

namespace quenda::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Bound in milliseconds for the slowest round; only the "slowest" figure carries it, and the
// median is reported without a bound.
constexpr double kMaxRestoreMs = 1'000;
// Past this a round counts as failed: the names are not coming back.
constexpr auto kGiveUp = std::chrono::seconds(30);

}  // namespace

// Checks that every name is listed through a fresh pool, then each round stops and restarts the
// registry and polls until the full count is back. Any failure returns a single "failed" figure;
// otherwise the result is two figures, median and slowest.
std::vector<Figure> measureRestartFigures(const RestartSettings& settings) {
  std::vector<Figure> figures;
  const std::string what = "registry restart: all " + std::to_string(settings.names) +
                           " names of " + std::to_string(settings.processes) + " processes back";
  const auto rig = startServiceRig(Placement::kAllCpus, settings.names, settings.processes);
  if (rig == nullptr) {
    figures.push_back({what, 1, "failed", 0.0});
    return figures;
  }
  test_support::ProcessHarness& harness = *rig->harness;
  // Its own pool: connections to the old registry are not the figure's business.
  ConnectionPool pool;
  const sp<IServiceManager> registry = serviceManagerFromBinder(sp<RemoteObject>::make(
      ObjectAddress{harness.registryPath(), wire::kRegistryHandle}, pool, std::nullopt));
  const auto expected = static_cast<size_t>(settings.names);
  // Checked before any restart, so a count that is wrong from the start fails at once rather than
  // being timed as a slow restore.
  if (registry->listServiceNames().size() != expected) {
    figures.push_back({what, 1, "failed", 0.0});
    return figures;
  }

  std::vector<double> samples;
  for (int round = 0; round < settings.rounds; ++round) {
    // Even rounds use SIGKILL and odd rounds SIGTERM, so the default 6 rounds give three of each.
    const int signal = round % 2 == 0 ? SIGKILL : SIGTERM;
    harness.stopRegistry(signal);
    // Timing starts after the old registry is stopped, so the new registry's own startup is
    // included.
    const auto restarted = Clock::now();
    if (!harness.restartRegistry()) {
      std::fprintf(stderr, "bench: the new registry did not start\n");
      figures.push_back({what, 1, "failed", 0.0});
      return figures;
    }
    // Only the number of names is compared, not the names themselves.
    while (registry->listServiceNames().size() != expected && Clock::now() - restarted < kGiveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto took = Clock::now() - restarted;
    // Reaching the limit counts as failure even if the last poll happened to match.
    if (took >= kGiveUp) {
      std::fprintf(stderr, "bench: names did not come back after a registry restart\n");
      figures.push_back({what, 1, "failed", 0.0});
      return figures;
    }
    // Fractional milliseconds, e.g. 12,345 µs gives 12.345.
    samples.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  figures.push_back({what + ", median", median(samples), "ms", {}});
  figures.push_back({what + ", slowest", maximum(samples), "ms", kMaxRestoreMs});
  return figures;
}

}  // namespace quenda::bench
