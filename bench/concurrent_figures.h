// The concurrent-clients figures: a thousand clients of one service at once, each on its own
// connection with one echo transaction in flight, all of them answered, and how long the
// last answer took.
#pragma once

#include <vector>

#include "bench/cpu_pin.h"
#include "bench/figure_table.h"

namespace quenda::bench {

inline constexpr int kConcurrentClients = 1000;

std::vector<Figure> measureConcurrentClientFigures(Placement placement);

}  // namespace quenda::bench
