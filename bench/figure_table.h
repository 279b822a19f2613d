// The benchmark summary: each figure with its bound and whether it held. Every benchmark
// program prints its own rows and can append them to a file, from which the runner prints
// one table for the whole run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenda::bench {

struct Figure {
  std::string name;
  double value = 0;
  std::string unit;
  // The largest acceptable value; none for a figure reported only to explain the others.
  std::optional<double> bound;
};

bool passes(const Figure& figure);

// One aligned line: name, value, bound, and PASS, FAIL or info. No newline.
std::string formatFigure(const Figure& figure);
std::string tableHeading();

// Prints the heading and the rows on standard output.
void printFigures(const std::vector<Figure>& figures);
// Appends the rows (no heading) to the file at path; false when it cannot be written.
bool appendFigures(const std::vector<Figure>& figures, const std::string& path);

bool allPass(const std::vector<Figure>& figures);

}  // namespace quenda::bench
