// Threads against processes. Both sides make the same calls to the same quenda-demo, start
// together (threads at a barrier, processes at a byte on their standard input) and report
// their own start, end and per-call latencies; calls per second is every call over the span
// from the first start to the last end.
#include "bench/parallel_call_figures.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "bench/echo_transaction.h"
#include "bench/sample_stats.h"
#include "quenda/service_manager.h"
#include "testing/process_harness.h"

// Read by runProcesses, which copies this process's environment into each client.
extern char** environ;

namespace quenda::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Applied as its inverse (about 1.11) when the processes' rate is divided by the threads' rate.
constexpr double kMinThroughputRatio = 0.9;
constexpr double kMaxP99Ratio = 1.5;
constexpr int kWarmUpCalls = 50;

struct Run {
  bool ok = false;
  double calls_per_second = 0;
  double p99_us = 0;
};

// Summarises spans (start, end in steady-clock nanoseconds) and latencies (nanoseconds).
Run summarise(long long first_start, long long last_end, std::vector<long long> latencies) {
  Run run;
  // An empty sample or a span that is not positive gives ok = false, which callers treat as a
  // failed run.
  if (latencies.empty() || last_end <= first_start)
    return run;
  std::sort(latencies.begin(), latencies.end());
  // The p99 index is size*99/100, capped at the last element: 1000 latencies give index 990, 50
  // give 49, one gives 0.
  const size_t index = std::min(latencies.size() - 1, latencies.size() * 99 / 100);
  run.ok = true;
  // Every call over the whole span: 8,000 calls over 2e9 ns come to 4,000 calls/s.
  run.calls_per_second =
      static_cast<double>(latencies.size()) * 1e9 / static_cast<double>(last_end - first_start);
  run.p99_us = static_cast<double>(latencies[index]) / 1e3;
  return run;
}

// Each worker warms up, counts itself ready, then spins until go is set. The main thread sets go
// only once all workers are ready, so the timed loops start together and warm-up calls are not in
// the figures.
Run runThreads(const sp<IBinder>& echo, int workers, int calls_each) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<std::vector<long long>> latencies(static_cast<size_t>(workers));
  std::vector<long long> starts(static_cast<size_t>(workers));
  std::vector<long long> ends(static_cast<size_t>(workers));
  const Parcel request = echoRequest();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      // Each thread writes only its own slot in latencies, starts and ends, so no lock is needed;
      // join makes the writes visible to the main thread.
      const auto slot = static_cast<size_t>(w);
      for (int i = 0; i < kWarmUpCalls; ++i) {
        Parcel reply;
        if (echo->sendTransaction(kEchoCode, request, &reply, 0) != kOk)
          failed = true;
      }
      ++ready;
      // A yield spin instead of a sleep, so every worker leaves the barrier right after go.
      while (!go.load())
        std::this_thread::yield();
      latencies[slot].reserve(static_cast<size_t>(calls_each));
      starts[slot] = Clock::now().time_since_epoch().count();
      for (int i = 0; i < calls_each; ++i) {
        const auto before = Clock::now();
        Parcel reply;
        if (echo->sendTransaction(kEchoCode, request, &reply, 0) != kOk)
          failed = true;
        latencies[slot].push_back(std::chrono::nanoseconds(Clock::now() - before).count());
      }
      ends[slot] = Clock::now().time_since_epoch().count();
    });
  }
  while (ready.load() < workers)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  // A single failed call anywhere discards the whole run; the empty Run has ok = false.
  if (failed)
    return {};
  std::vector<long long> all;
  for (const auto& some : latencies)
    all.insert(all.end(), some.begin(), some.end());
  return summarise(*std::min_element(starts.begin(), starts.end()),
                   *std::max_element(ends.begin(), ends.end()), std::move(all));
}

struct ClientProcess {
  pid_t pid = -1;
  UniqueFd input;   // its standard input: one byte starts it
  UniqueFd output;  // its standard output
};

// Reads one byte at a time, so nothing past the newline is taken from the pipe. It gives false at
// end of file, which drops a trailing line that has no newline.
bool readLine(int fd, std::string* line) {
  line->clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n')
      return true;
    line->push_back(c);
  }
  return false;
}

Run runProcesses(const std::string& program, const std::string& registry_variable, int workers,
                 int calls_each) {
  // The harness's registry variable comes first, and any QUENDA_REGISTRY already in the
  // environment is left out, so each client finds the registry under test.
  std::vector<std::string> environment = {registry_variable};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("QUENDA_REGISTRY=", 0) != 0)
      environment.emplace_back(*entry);
  }
  // These pointers point into environment's strings, so environment must stay alive until every
  // execve.
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string calls = std::to_string(calls_each);
  std::string path = program;
  char* argv[] = {path.data(), calls.data(), nullptr};

  std::vector<ClientProcess> clients;
  bool ok = true;
  for (int w = 0; w < workers && ok; ++w) {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps each client's pipe ends out of clients forked later; otherwise a later child
    // holding an earlier output pipe's write end would keep that pipe from ever reaching end of
    // file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ok = false;
      break;
    }
    ClientProcess client;
    client.input = UniqueFd(in[1]);
    client.output = UniqueFd(out[0]);
    UniqueFd child_in(in[0]);
    UniqueFd child_out(out[1]);
    client.pid = ::fork();
    // The child's dup2 copies do not carry O_CLOEXEC, so they survive exec as standard input and
    // output; a failed exec exits with 127, which the parent counts as a failure.
    if (client.pid == 0) {
      ::dup2(child_in.get(), STDIN_FILENO);
      ::dup2(child_out.get(), STDOUT_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ok = client.pid > 0;
    clients.push_back(std::move(client));
  }
  std::string line;
  // Waits until every client has warmed up; once ok is false, the && skips any more reads.
  for (ClientProcess& client : clients)
    ok = ok && readLine(client.output.get(), &line) && line == "ready";
  // The one byte each client waits for before it starts its timed calls.
  for (ClientProcess& client : clients)
    ok = ok && ::write(client.input.get(), "g", 1) == 1;

  long long first_start = 0;
  long long last_end = 0;
  std::vector<long long> all;
  for (ClientProcess& client : clients) {
    long long start = 0;
    long long end = 0;
    // The first line is "start end cpu", and sscanf takes the first two. After that, every line up
    // to end of file is one latency; end of file comes when the client exits, because the parent's
    // copy of the write end closed with child_out.
    if (ok && readLine(client.output.get(), &line) &&
        std::sscanf(line.c_str(), "%lld %lld", &start, &end) == 2) {
      // Zero marks "not set yet", so the first client's start is taken as it is.
      first_start = first_start == 0 ? start : std::min(first_start, start);
      last_end = std::max(last_end, end);
      while (readLine(client.output.get(), &line))
        all.push_back(std::atoll(line.c_str()));
    } else {
      ok = false;
    }
  }
  for (ClientProcess& client : clients) {
    // After a failure, clients that may still be waiting on input or output are killed so that
    // waitpid does not block.
    if (!ok)
      ::kill(client.pid, SIGKILL);
    int status = 0;
    ::waitpid(client.pid, &status, 0);
    // Any client that did not exit with status 0 fails the whole run.
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok)
    return {};
  return summarise(first_start, last_end, std::move(all));
}

}  // namespace

std::vector<Figure> measureParallelCallFigures(const ParallelCallSettings& settings) {
  std::vector<Figure> figures;
  auto harness = std::make_unique<test_support::ProcessHarness>();
  test_support::TestProcess demo;
  if (harness->registryStarted())
    demo = harness->startDemo();
  const std::string variable = "QUENDA_REGISTRY=" + harness->registryPath();
  ::setenv("QUENDA_REGISTRY", harness->registryPath().c_str(), 1);
  // QUENDA_REGISTRY is set just before this call so that defaultServiceManager in this process
  // finds the harness's registry.
  const sp<IServiceManager> registry = demo.running() ? defaultServiceManager() : nullptr;
  const sp<IBinder> echo =
      registry != nullptr ? registry->findService(String16(kEchoName)) : nullptr;
  if (echo == nullptr) {
    std::fprintf(stderr, "bench: the echo service for threads against processes did not start\n");
    // Value 1 against bound 0 makes the row FAIL, so allPass reports the setup failure.
    figures.push_back({"threads vs processes: setup", 1, "failed", 0.0});
    return figures;
  }
  for (const int workers : settings.workers) {
    // At least 200 calls per worker: a total of 4,000 over 32 workers would be 125, so 200 are
    // made.
    const int calls_each = std::max(200, settings.total_calls / workers);
    // Pairs in alternating order (processes first, then threads first); each figure is the
    // median over the pairs, so a neighbour's burst on this shared machine does not decide
    // a ratio.
    std::vector<double> process_rates, thread_rates, process_p99s, thread_p99s;
    std::vector<double> rate_ratios, p99_ratios;
    bool ok = true;
    for (int pair = 0; pair < settings.pairs && ok; ++pair) {
      Run p;
      Run t;
      // Even pairs run processes first and odd pairs threads first, so neither side always runs
      // second.
      if (pair % 2 == 0) {
        p = runProcesses(settings.call_loop_client, variable, workers, calls_each);
        t = runThreads(echo, workers, calls_each);
      } else {
        t = runThreads(echo, workers, calls_each);
        p = runProcesses(settings.call_loop_client, variable, workers, calls_each);
      }
      // A failed pair ends the pairs for this N, but its results are still pushed; the check below
      // then reports the failure instead of the figures.
      ok = p.ok && t.ok;
      process_rates.push_back(p.calls_per_second);
      thread_rates.push_back(t.calls_per_second);
      process_p99s.push_back(p.p99_us);
      thread_p99s.push_back(t.p99_us);
      // A threads' rate of zero gives a ratio of 0 rather than a division by zero.
      rate_ratios.push_back(t.calls_per_second > 0 ? p.calls_per_second / t.calls_per_second : 0);
      p99_ratios.push_back(p.p99_us > 0 ? t.p99_us / p.p99_us : 0);
    }
    Run processes{ok, median(process_rates), median(process_p99s)};
    Run threads{ok, median(thread_rates), median(thread_p99s)};
    const std::string n = " (N=" + std::to_string(workers) + ")";
    if (!processes.ok || !threads.ok) {
      std::fprintf(stderr, "bench: threads against processes failed for N=%d\n", workers);
      figures.push_back({"threads vs processes" + n, 1, "failed", 0.0});
      continue;
    }
    figures.push_back({"N processes, calls/s" + n, processes.calls_per_second, "calls/s", {}});
    figures.push_back({"N threads, calls/s" + n, threads.calls_per_second, "calls/s", {}});
    figures.push_back({"N processes, p99" + n, processes.p99_us, "us", {}});
    figures.push_back({"N threads, p99" + n, threads.p99_us, "us", {}});
    // Bounds are upper bounds: the processes' rate over the threads' stays under 1 / 0.9.
    figures.push_back({"processes calls/s / threads calls/s" + n, median(rate_ratios), "x",
                       1.0 / kMinThroughputRatio});
    // Threads' p99 may be at most 1.5 times the processes' p99, taken as the median of the
    // per-pair ratios.
    figures.push_back({"threads p99 / processes p99" + n, median(p99_ratios), "x", kMaxP99Ratio});
  }
  return figures;
}

}  // namespace quenda::bench
