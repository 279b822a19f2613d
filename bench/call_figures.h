// `mardle call demo 1 i32 7` as a whole process, against the trivial static program, with a
// registry and the demo services already running; and mardle's peak memory in that call.
#pragma once

#include <string>
#include <vector>

#include "bench/cpu_pin.h"
#include "bench/figure_table.h"

namespace quenda::bench {

struct CallSettings {
  int runs = 300;  // of each program, in turn
  std::string trivial_program;
  std::string memory_probe;
  std::string bare_call_client;
  bool measure_memory = true;
};

// Figures for the call under placement; a piece that does not start or answer gives a
// failing figure (and a message on standard error).
std::vector<Figure> measureCallFigures(Placement placement, const CallSettings& settings);

}  // namespace quenda::bench
