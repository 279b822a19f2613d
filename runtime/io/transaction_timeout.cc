// The transaction time limit and its environment override.
#include "runtime/io/transaction_timeout.h"

#include <stdlib.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "quenda/transaction_limit.h"

namespace quenda {
namespace {

constexpr int64_t kLongestTimeoutMs = 24 * 60 * 60 * 1000;

}  // namespace

std::optional<std::chrono::milliseconds> parseTransactionTimeout(const char* text) {
  if (text == nullptr || *text == '\0')
    return std::nullopt;
  const char* end = text + std::strlen(text);
  int64_t value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value <= 0 || value > kLongestTimeoutMs)
    return std::nullopt;
  return std::chrono::milliseconds(value);
}

std::chrono::milliseconds transactionTimeout() {
  if (const auto chosen = transactionTimeLimit(); chosen.has_value())
    return *chosen;
  return parseTransactionTimeout(::secure_getenv("QUENDA_TRANSACTION_TIMEOUT_MS"))
      .value_or(kDefaultTransactionTimeout);
}

}  // namespace quenda
