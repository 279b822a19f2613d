// CPU affinity, cgroup quota and the runnable count, read from the kernel.
#include "runtime/waiting/cpu_allowance.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

#include "base/no_destructor.h"
#include "base/unique_fd.h"

namespace quenda {
namespace {

// A kernel file kept open, so that reading it again costs one pread. Files of proc and of
// cgroups make their text afresh on every read from offset 0.
class KernelFile {
 public:
  explicit KernelFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

  // The file's text, at most its first bytes; empty when it cannot be read.
  std::string_view read(std::array<char, 256>* buffer) const {
    if (!fd_.valid())
      return {};
    const ssize_t got = ::pread(fd_.get(), buffer->data(), buffer->size(), 0);
    return got > 0 ? std::string_view(buffer->data(), static_cast<size_t>(got))
                   : std::string_view();
  }

 private:
  UniqueFd fd_;
};

std::optional<int> parseInt(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 1 << 30)
    return std::nullopt;
  return static_cast<int>(value);
}

std::string cpuMaxPath() {
  std::array<char, 256> buffer;
  const KernelFile self("/proc/self/cgroup");
  const auto path = unifiedCgroupPath(self.read(&buffer));
  if (!path.has_value())
    return {};
  return "/sys/fs/cgroup" + std::string(*path) + "/cpu.max";
}

}  // namespace

std::optional<int> cpusFromCpuMax(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos)
    return std::nullopt;
  const auto quota = parseInt(text.substr(0, space));
  const auto period = parseInt(text.substr(space + 1));
  if (!quota.has_value() || !period.has_value() || *period == 0)
    return std::nullopt;  // "max": no quota
  return std::max(1, (*quota + *period - 1) / *period);
}

std::optional<int> runnableFromLoadavg(std::string_view text) {
  // The fourth field, before its slash.
  for (int field = 0; field < 3; ++field) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos)
      return std::nullopt;
    text.remove_prefix(space + 1);
  }
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  return parseInt(text.substr(0, slash));
}

std::optional<std::string_view> unifiedCgroupPath(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.starts_with("0::/"))
      return line.substr(3);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

int allowedCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int allowed = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  static NoDestructor<KernelFile> cpu_max(cpuMaxPath());
  std::array<char, 256> buffer;
  if (const auto quota = cpusFromCpuMax(cpu_max->read(&buffer)); quota.has_value())
    allowed = std::min(allowed, *quota);
  return std::max(allowed, 1);
}

std::optional<int> runnableThreads() {
  static NoDestructor<KernelFile> loadavg("/proc/loadavg");
  std::array<char, 256> buffer;
  return runnableFromLoadavg(loadavg->read(&buffer));
}

}  // namespace quenda
