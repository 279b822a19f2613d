// registry_flood_bench: mardle list as a whole process over 1,000 and 10,000 names, and a
// registry of 19,000 names while another user floods it, both ways: holding thousands of
// connections with list requests queued on each, and connecting, asking and hanging up in a
// loop. Root's `mardle check demo` (median and p99) and `mardle list` are timed quiet and
// under each flood in the same run. Beside them, to tell the registry's part from the rest
// (the process's start, its wait for a CPU): how soon the registry answers a fresh connection's
// first request, timed from inside this process, and the share of a CPU the registry used.
//
//   registry_flood_bench [--table FILE] [--quick]
//   registry_flood_bench --flood hold|churn SOCKET
//
// The second form only floods the registry at SOCKET, until it is killed: how
// bench/compare_builds.py floods each build's registry the same way.
// The flooder runs as the user nobody when this runs as root (the shares are per user); as
// anyone else it floods as the same user, and the flood figures are then only informative.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "bench/figure_table.h"
#include "bench/process_timer.h"
#include "bench/sample_stats.h"
#include "bench/service_rig.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "runtime/io/frame.h"

namespace quenda::bench {
namespace {

constexpr uid_t kNobody = 65534;

enum class Flood { kHold, kChurn };

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty())
    return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

UniqueFd connectTo(const std::string& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (!socket.valid() ||
      ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return UniqueFd();
  return socket;
}

bool readAll(int fd, uint8_t* at, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::read(fd, at + done, size - done);
    if (got <= 0)
      return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Microseconds from connecting to the registry at path to the whole answer of the descriptor
// query sent at once, the first request any client makes; -1 when it failed or took over 3 s.
double firstAnswerMicros(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const UniqueFd socket = connectTo(path);
  if (!socket.valid())
    return -1;
  const timeval limit{3, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::vector<uint8_t> query;
  (void)wire::encodeFrame({.kind = wire::FrameKind::kTransaction,
                           .target = wire::kRegistryHandle,
                           .code = kInterfaceQueryTransaction},
                          {}, &query);  // an empty payload always fits
  std::array<uint8_t, wire::kFrameHeaderSize> header{};
  if (::send(socket.get(), query.data(), query.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(query.size()) ||
      !readAll(socket.get(), header.data(), header.size()))
    return -1;
  wire::FrameHeader reply;
  if (wire::decodeFrameHeader(std::span<const uint8_t, wire::kFrameHeaderSize>(header), &reply) !=
      kOk)
    return -1;
  std::vector<uint8_t> payload(reply.length);
  if (!readAll(socket.get(), payload.data(), payload.size()))
    return -1;
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count();
}

// CPU seconds process pid has used (user and system); -1 when unreadable.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The name, in parentheses, may hold spaces: fields are counted after its end.
  const size_t end = text.rfind(')');
  if (end == std::string::npos)
    return -1;
  std::istringstream fields(text.substr(end + 1));
  std::string skipped;
  for (int field = 3; field <= 13; ++field)
    fields >> skipped;
  long user = 0;
  long system = 0;
  if (!(fields >> user >> system))
    return -1;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Fifteen list requests in one write, never read.
std::vector<uint8_t> listRequests() {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  std::vector<uint8_t> one;
  (void)wire::encodeFrame({.kind = wire::FrameKind::kTransaction,
                           .target = wire::kRegistryHandle,
                           .code = kListServicesTransaction},
                          data.data(), &one);  // far below the size limit
  std::vector<uint8_t> all;
  for (int i = 0; i < 15; ++i)
    all.insert(all.end(), one.begin(), one.end());
  return all;
}

// The flooding child: never returns.
[[noreturn]] void flood(Flood kind, const std::string& path) {
  if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    ::_exit(3);
  const std::vector<uint8_t> requests = listRequests();
  std::vector<UniqueFd> held;
  while (true) {
    UniqueFd socket = connectTo(path);
    if (!socket.valid()) {
      ::usleep(1000);
      continue;
    }
    [[maybe_unused]] const ssize_t sent =
        ::send(socket.get(), requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (kind == Flood::kHold && held.size() < 4000)
      held.push_back(std::move(socket));
    else if (kind == Flood::kHold)
      ::usleep(1000);
  }
}

struct Timings {
  double check_median_ms = 0;
  double check_p99_ms = 0;
  double list_ms = 0;
  double answer_median_us = 0;  // the registry's first answer, from inside this process
  double registry_cpus = 0;     // the registry's CPU seconds per second meanwhile
};

Timings timeCommands(const std::vector<std::string>& environment, int checks, int lists,
                     const std::string& registry, pid_t registry_pid) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_before = cpuSeconds(registry_pid);
  std::vector<double> answer_us;
  for (int i = 0; i < checks; ++i)
    answer_us.push_back(firstAnswerMicros(registry));
  const std::vector<std::string> check = {test_support::mardlePath(), "check", "demo"};
  const std::vector<std::string> list = {test_support::mardlePath(), "list"};
  std::vector<double> check_ms;
  std::vector<double> list_ms;
  for (int i = 0; i < checks; ++i)
    check_ms.push_back(timeProcess(check, environment).seconds * 1e3);
  for (int i = 0; i < lists; ++i)
    list_ms.push_back(timeProcess(list, environment).seconds * 1e3);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cpu_used = cpuSeconds(registry_pid) - cpu_before;
  // A failed answer counts as the slowest.
  for (double& micros : answer_us) {
    if (micros < 0)
      micros = 3e6;
  }
  return {median(check_ms), percentile(check_ms, 0.99), median(list_ms), median(answer_us),
          cpu_before < 0 ? 0 : cpu_used / wall.count()};
}

std::vector<Figure> listFigures(int rounds) {
  std::vector<Figure> figures;
  for (const auto& [names, bound] : {std::pair{1000, 5.0}, std::pair{10000, 25.0}}) {
    const std::string name = "mardle list, " + std::to_string(names) + " names, whole process";
    const auto rig = startServiceRig(Placement::kAllCpus, names, 4);
    if (rig == nullptr) {
      figures.push_back({name, 1e9, "ms", bound});
      continue;
    }
    const auto environment = environmentWith({rig->registryVariable()});
    const std::vector<std::string> list = {test_support::mardlePath(), "list"};
    timeProcess(list, environment);  // warm-up
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i)
      ms.push_back(timeProcess(list, environment).seconds * 1e3);
    figures.push_back({name, median(ms), "ms", bound});
  }
  return figures;
}

std::vector<Figure> floodFigures(int checks, int lists) {
  std::vector<Figure> figures;
  const auto rig = startServiceRig(Placement::kAllCpus, 19000, 4);
  if (rig == nullptr)
    return {{"registry flood: the rig of 19,000 names started", 1e9, "x", 0}};
  // The flooder must reach the socket in the rig's folder.
  ::chmod(rig->harness->folder().c_str(), 0755);
  const auto environment = environmentWith({rig->registryVariable()});
  const bool other_user = ::geteuid() == 0;
  const std::string& registry = rig->harness->registryPath();
  const pid_t registry_pid = rig->harness->registryPid();
  const Timings quiet = timeCommands(environment, checks, lists, registry, registry_pid);
  figures.push_back({"mardle check demo, 19,000 names, quiet, median", quiet.check_median_ms, "ms",
                     std::nullopt});
  figures.push_back({"mardle list, 19,000 names, quiet", quiet.list_ms, "ms", std::nullopt});
  figures.push_back({"registry's first answer on a new connection, quiet, median",
                     quiet.answer_median_us, "us", std::nullopt});
  for (const Flood kind : {Flood::kHold, Flood::kChurn}) {
    const std::string what =
        kind == Flood::kHold ? "4,000 held connections x 15 lists" : "connect-ask-close loop";
    const pid_t child = ::fork();
    if (child == 0)
      flood(kind, registry);
    ::usleep(500'000);  // let the flood build up
    const Timings busy = timeCommands(environment, checks, lists, registry, registry_pid);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto bound = [&](double value) {
      return other_user ? std::optional<double>(value) : std::nullopt;
    };
    figures.push_back(
        {"mardle check demo, flood (" + what + "), median", busy.check_median_ms, "ms", bound(5)});
    figures.push_back(
        {"mardle check demo, flood (" + what + "), p99", busy.check_p99_ms, "ms", bound(50)});
    figures.push_back(
        {"mardle list, flood (" + what + ") / quiet", busy.list_ms / quiet.list_ms, "x", bound(2)});
    figures.push_back({"registry's first answer on a new connection, flood (" + what + "), median",
                       busy.answer_median_us, "us", std::nullopt});
    figures.push_back(
        {"registry's CPU share, flood (" + what + ")", busy.registry_cpus, "CPUs", std::nullopt});
  }
  return figures;
}

}  // namespace
}  // namespace quenda::bench

int main(int argc, char** argv) {
  using namespace quenda::bench;
  std::string table;
  int rounds = 15;
  int checks = 200;
  int lists = 7;
  if (argc == 4 && std::string(argv[1]) == "--flood") {
    const std::string kind = argv[2];
    if (kind == "hold" || kind == "churn")
      flood(kind == "hold" ? Flood::kHold : Flood::kChurn, argv[3]);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--table" && i + 1 < argc) {
      table = argv[++i];
    } else if (argument == "--quick") {
      rounds = 5;
      checks = 40;
      lists = 3;
    } else {
      std::fputs(
          "usage: registry_flood_bench [--table FILE] [--quick]\n"
          "       registry_flood_bench --flood hold|churn SOCKET\n",
          stderr);
      return 2;
    }
  }
  std::vector<Figure> figures = listFigures(rounds);
  for (Figure& figure : floodFigures(checks, lists))
    figures.push_back(std::move(figure));
  printFigures(figures);
  if (!table.empty() && !appendFigures(figures, table)) {
    std::fprintf(stderr, "registry_flood_bench: cannot write %s\n", table.c_str());
    return 1;
  }
  return allPass(figures) ? 0 : 1;
}
