// Threads against processes: N threads of one process calling the demo echo service, against
// N processes each calling it from one thread, in the same run (N = 1, 4, 16, 64). Figures:
// calls per second and p99 latency of each, and the two ratios with their bounds (threads
// reach at least 0.9 times the processes' calls per second, with a p99 at most 1.5 times
// theirs).
#pragma once

#include <string>
#include <vector>

#include "bench/figure_table.h"

namespace quenda::bench {

struct ParallelCallSettings {
  // Calls per configuration over all its workers.
  int total_calls = 20'000;
  std::vector<int> workers = {1, 4, 16, 64};
  // Runs of each side per N, in pairs; figures are medians over the pairs.
  int pairs = 5;
  std::string call_loop_client;  // the program each process runs
};

std::vector<Figure> measureParallelCallFigures(const ParallelCallSettings& settings);

}  // namespace quenda::bench
