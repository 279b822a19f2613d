// fault_bench: figures of faults survived and of parallel callers. N threads of one process
// against N processes calling one service (calls per second and p99, in the same run), and the
// time from a registry restart until every name is back.
//
//   fault_bench [--table FILE] [--quick]
//
// --table appends the summary rows to FILE; --quick cuts the repetitions for a smoke run.
// The exit status is 0 when every bound holds, 1 otherwise, 2 for a bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/figure_table.h"
#include "bench/parallel_call_figures.h"
#include "bench/restart_figures.h"

int main(int argc, char** argv) {
  using namespace quenda::bench;
  std::string table;
  ParallelCallSettings parallel;
  parallel.call_loop_client = QUENDA_CALL_LOOP_CLIENT_PATH;
  RestartSettings restart;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--table" && i + 1 < argc) {
      table = argv[++i];
    } else if (argument == "--quick") {
      parallel.total_calls = 4'000;
      parallel.pairs = 2;
      restart.rounds = 2;
    } else {
      std::fputs("usage: fault_bench [--table FILE] [--quick]\n", stderr);
      return 2;
    }
  }
  std::vector<Figure> figures = measureParallelCallFigures(parallel);
  for (Figure& figure : measureRestartFigures(restart))
    figures.push_back(std::move(figure));

  printFigures(figures);
  if (!table.empty() && !appendFigures(figures, table)) {
    std::fprintf(stderr, "fault_bench: cannot write %s\n", table.c_str());
    return 1;
  }
  return allPass(figures) ? 0 : 1;
}
