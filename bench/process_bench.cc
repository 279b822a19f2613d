// process_bench: the whole-process figures of mardle, each against a yardstick timed in the
// same run: `mardle call` against a trivial static program, `mardle list` over 100, 1,000 and
// 10,000 names against raw socket round trips, the peak memory of mardle and of the registry
// daemon, and a thousand concurrent clients of one service, every one answered. Everything runs
// once with every process on one CPU and once on all CPUs.
//
//   process_bench [--table FILE] [--call-runs N] [--list-rounds N] [--quick] [--call-only]
//
// --table appends the summary rows to FILE; --quick cuts the repetitions for a smoke run;
// --call-only skips the list figures (for quick looks at the call's cost).
// The exit status is 0 when every bound holds, 1 otherwise, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/call_figures.h"
#include "bench/concurrent_figures.h"
#include "bench/cpu_pin.h"
#include "bench/figure_table.h"
#include "bench/list_figures.h"

namespace quenda::bench {
namespace {

struct Options {
  std::string table;
  CallSettings call;
  ListSettings list;
  bool call_only = false;
};

bool parsePositive(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < 1 || parsed > 100000)
    return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_operand = i + 1 < argc;
    if (argument == "--table" && has_operand) {
      options->table = argv[++i];
    } else if (argument == "--call-runs" && has_operand) {
      if (!parsePositive(argv[++i], &options->call.runs))
        return false;
    } else if (argument == "--list-rounds" && has_operand) {
      if (!parsePositive(argv[++i], &options->list.rounds))
        return false;
    } else if (argument == "--call-only") {
      options->call_only = true;
    } else if (argument == "--quick") {
      options->call.runs = 20;
      options->list.rounds = 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace quenda::bench

int main(int argc, char** argv) {
  using namespace quenda::bench;
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    std::fputs(
        "usage: process_bench [--table FILE] [--call-runs N] [--list-rounds N] [--quick] "
        "[--call-only]\n",
        stderr);
    return 2;
  }
  options.call.trivial_program = QUENDA_TRIVIAL_PROGRAM_PATH;
  options.call.memory_probe = QUENDA_MEMORY_PROBE_PATH;
  options.call.bare_call_client = QUENDA_BARE_CALL_CLIENT_PATH;

  std::printf("process_bench: %d CPUs available; %d call runs, %d list rounds\n",
              startingCpuCount(), options.call.runs, options.list.rounds);
  std::fflush(stdout);
  std::vector<Figure> figures;
  for (const Placement placement : {Placement::kOneCpu, Placement::kAllCpus}) {
    // Memory does not depend on placement: measured once.
    options.call.measure_memory = placement == Placement::kOneCpu;
    options.list.measure_memory = placement == Placement::kOneCpu;
    for (Figure& figure : measureCallFigures(placement, options.call))
      figures.push_back(std::move(figure));
    for (Figure& figure : measureConcurrentClientFigures(placement))
      figures.push_back(std::move(figure));
    if (options.call_only)
      continue;
    for (Figure& figure : measureListFigures(placement, options.list))
      figures.push_back(std::move(figure));
  }
  place(Placement::kAllCpus);

  printFigures(figures);
  if (!options.table.empty() && !appendFigures(figures, options.table)) {
    std::fprintf(stderr, "process_bench: cannot write %s\n", options.table.c_str());
    return 1;
  }
  return allPass(figures) ? 0 : 1;
}
