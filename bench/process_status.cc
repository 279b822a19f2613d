// VmHWM from /proc/PID/status.
#include "bench/process_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quenda::bench {

// Scans the status file one line at a time and stops at the first VmHWM line; a missing file or a
// missing line both give -1.
long peakResidentKib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr)
    return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      // strtol skips the padding after the colon and stops at the unit, so "VmHWM:     2048 kB"
      // gives 2048.
      kib = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return kib;
}

}  // namespace quenda::bench
