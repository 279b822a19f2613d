// Running mardle's entry inside the test process, with file descriptors 1 and 2 sent to
// temporary files for the length of the run, and what it wrote read back.
#pragma once

#include <string>
#include <vector>

#include "testing/process_result.h"

namespace quenda::test_support {

// argv is the whole vector, program path first. Standard output and error are kept apart.
ProcessResult runMardleInProcess(const std::vector<std::string>& argv);

// As above, with both descriptors on one file, so the result shows the order of the lines;
// it is in .out, and .err stays empty.
ProcessResult runMardleInterleaved(const std::vector<std::string>& argv);

}  // namespace quenda::test_support
