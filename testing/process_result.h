// ProcessResult: what one run of a program left, in process or as a process: its standard
// output, standard error and status. Compared whole in tests, so that a failure shows all
// three at once.
#pragma once

#include <ostream>
#include <string>

namespace quenda::test_support {

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status, or 128 + N when the process was killed by signal N; -1 when it did not
  // run.
  int status = -1;

  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

// For gtest's messages: both texts quoted, with their control characters escaped.
void PrintTo(const ProcessResult& result, std::ostream* out);

}  // namespace quenda::test_support
