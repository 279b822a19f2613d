// Formatting of the summary table.
#include "bench/figure_table.h"

#include <cstdio>

namespace quenda::bench {
namespace {

// Name is left-aligned in 64 columns; value and bound are right-aligned in 14 each.
constexpr char kRowFormat[] = "%-64s %14s %14s  %s";

std::string number(double value, const std::string& unit) {
  char text[64];
  // Fewer decimals as the value grows: 123.456 prints as "123", 12.345 as "12.3" and 1.2345 as
  // "1.23".
  const char* format = value >= 100 ? "%.0f %s" : value >= 10 ? "%.1f %s" : "%.2f %s";
  std::snprintf(text, sizeof(text), format, value, unit.c_str());
  return text;
}

std::string row(const char* name, const char* value, const char* bound, const char* verdict) {
  char line[256];
  // A line longer than 255 characters is cut off by snprintf, not overflowed.
  std::snprintf(line, sizeof(line), kRowFormat, name, value, bound, verdict);
  return line;
}

}  // namespace

bool passes(const Figure& figure) {
  // A figure without a bound always passes, and a value equal to its bound passes too.
  return !figure.bound.has_value() || figure.value <= *figure.bound;
}

std::string formatFigure(const Figure& figure) {
  const std::string bound =
      figure.bound.has_value() ? "<= " + number(*figure.bound, figure.unit) : "-";
  const char* verdict = !figure.bound.has_value() ? "info" : passes(figure) ? "PASS" : "FAIL";
  return row(figure.name.c_str(), number(figure.value, figure.unit).c_str(), bound.c_str(),
             verdict);
}

std::string tableHeading() {
  return row("figure", "value", "bound", "verdict");
}

void printFigures(const std::vector<Figure>& figures) {
  std::printf("%s\n", tableHeading().c_str());
  for (const Figure& figure : figures)
    std::printf("%s\n", formatFigure(figure).c_str());
  std::fflush(stdout);
}

bool appendFigures(const std::vector<Figure>& figures, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr)
    return false;
  for (const Figure& figure : figures)
    std::fprintf(file, "%s\n", formatFigure(figure).c_str());
  // The result of fclose is returned, so a write that fails only when the file is flushed on
  // closing still gives false.
  return std::fclose(file) == 0;
}

bool allPass(const std::vector<Figure>& figures) {
  for (const Figure& figure : figures) {
    if (!passes(figure))
      return false;
  }
  return true;
}

}  // namespace quenda::bench
