// Registry restarts: service processes holding names are left running while the registry is
// killed (SIGKILL) or stopped (SIGTERM) and a new one started on the same path; the figure is
// the time from starting the new registry until every name is listed again (bound: 1 s).
#pragma once

#include <vector>

#include "bench/figure_table.h"

namespace quenda::bench {

struct RestartSettings {
  int names = 1'000;
  int processes = 4;
  int rounds = 6;  // alternately SIGKILL and SIGTERM
};

std::vector<Figure> measureRestartFigures(const RestartSettings& settings);

}  // namespace quenda::bench
