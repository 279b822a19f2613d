// The process's own transaction limit: one atomic, so that connections opened on any thread
// read a whole value.
#include "quenda/transaction_limit.h"

#include <atomic>
#include <cstdint>

#include "quenda/object_directory.h"

namespace quenda {
namespace {

constexpr int64_t kUnset = -1;

std::atomic<int64_t>& storedLimit() {
  static std::atomic<int64_t> limit{kUnset};
  return limit;
}

}  // namespace

void setTransactionTimeLimit(std::optional<std::chrono::milliseconds> limit) {
  int64_t value = kUnset;
  if (limit.has_value())
    value = limit->count() > 0 ? limit->count() : kNoTransactionLimit.count();
  storedLimit().store(value, std::memory_order_relaxed);
}

std::optional<std::chrono::milliseconds> transactionTimeLimit() {
  const int64_t value = storedLimit().load(std::memory_order_relaxed);
  if (value == kUnset)
    return std::nullopt;
  return std::chrono::milliseconds(value);
}

std::chrono::milliseconds transactionTimeLimitInEffect() {
  return ObjectDirectory::instance().transactionLimit();
}

}  // namespace quenda
