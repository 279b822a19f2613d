// `mardle list` as a whole process over registries of 100, 1,000 and 10,000 names hosted by
// several demo processes: how its cost grows with the names, what one name costs against
// two raw socket round trips measured in the same run, and the registry daemon's peak
// memory while it holds the most names.
#pragma once

#include <vector>

#include "bench/cpu_pin.h"
#include "bench/figure_table.h"

namespace quenda::bench {

struct ListSettings {
  int rounds = 7;  // each lists every registry (the smaller ones several times)
  std::vector<int> sizes = {100, 1000, 10000};  // ascending; the last two are compared
  int processes = 4;                            // demo processes sharing the names
  bool measure_memory = true;
};

// Figures for the list under placement. The per-name bound holds on one CPU only: across
// CPUs a round trip is dominated by waking the other CPU, which no code here controls.
std::vector<Figure> measureListFigures(Placement placement, const ListSettings& settings);

}  // namespace quenda::bench
