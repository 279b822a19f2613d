// Running mardle's entry inside the test process, with file descriptors 1 and 2 sent to
// temporary files for the length of the run, and what it wrote read back.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mardle::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;

  friend bool operator==(const RunResult&, const RunResult&) = default;
};

// For gtest's messages: both texts quoted and escaped.
void PrintTo(const RunResult& result, std::ostream* out);

// argv is the whole vector, program path first. Standard output and error are kept apart.
RunResult runMardleInProcess(const std::vector<std::string>& argv);

// As above, with both descriptors on one file, so the result shows the order of the lines;
// it is in .out, and .err stays empty.
RunResult runMardleInterleaved(const std::vector<std::string>& argv);

}  // namespace mardle::test
