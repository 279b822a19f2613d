// ServedCalls: how many transactions a demo service has answered, for its dump. Shared by the
// service's handlers through a shared_ptr; lock-free, so counting costs a call nothing more
// than one atomic increment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "quenda/dump_output.h"
#include "quenda/local_object.h"

namespace quenda::demo {

class ServedCalls {
 public:
  void count() { served_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t served() const { return served_.load(std::memory_order_relaxed); }

  // The dump's line for it: "calls served: N".
  std::string line() const { return "calls served: " + std::to_string(served()) + "\n"; }

 private:
  std::atomic<uint64_t> served_{0};
};

// handler, counted in calls on every run.
TransactionHandler countedIn(const std::shared_ptr<ServedCalls>& calls, TransactionHandler handler);

// A dump handler that writes only the calls line: for a stateless service.
DumpHandler dumpOfCalls(const std::shared_ptr<ServedCalls>& calls);

}  // namespace quenda::demo
