// The transaction limit in effect, in one place: the program's own setting (one atomic, so
// that connections opened on any thread read a whole value), else the environment's
// QUENDA_TRANSACTION_TIMEOUT_MS, else the default. Every floor that bounds a transaction asks
// transactionTimeLimitInEffect().
#include "quenda/transaction_limit.h"

#include <stdlib.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/defaults.h"

namespace quenda {
namespace {

constexpr int64_t kUnset = -1;
constexpr int64_t kLongestTimeoutMs = defaults::kLongestTimeLimit.count();
// Enough of a mistyped value to recognise it; the warning stays one short line.
constexpr size_t kShownValueBytes = 64;

std::atomic<int64_t>& storedLimit() {
  static std::atomic<int64_t> limit{kUnset};
  return limit;
}

// The variable's value, or nullopt when it is not a whole decimal number, not positive, or
// beyond a day (which is surely a typing error).
std::optional<std::chrono::milliseconds> parseLimit(std::string_view text) {
  int64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size() || value <= 0 ||
      value > kLongestTimeoutMs)
    return std::nullopt;
  return std::chrono::milliseconds(value);
}

// The warning for an unusable value: its bytes shown with non-printable ones as \xHH.
std::string badLimitWarning(std::string_view text) {
  std::string shown;
  for (const char byte : text.substr(0, kShownValueBytes)) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code >= 0x7f || byte == '"' || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", code);
      shown += escaped;
    } else {
      shown += byte;
    }
  }
  if (text.size() > kShownValueBytes)
    shown += "...";
  return std::string("quenda: ignoring ") + defaults::kTransactionTimeoutVariable + "=\"" + shown +
         "\": not a whole number of milliseconds from 1 to " + std::to_string(kLongestTimeoutMs) +
         "; using " + std::to_string(defaults::kTransactionTimeout.count()) + "\n";
}

// Read each time a connection is opened, so it applies per connection (read with
// secure_getenv, so a privileged process keeps the default); thread-safe as long as nobody
// changes the environment concurrently. A value that is set but unusable is warned about once
// per process, on standard error.
std::chrono::milliseconds environmentLimit() {
  const char* text = ::secure_getenv(defaults::kTransactionTimeoutVariable);
  if (text == nullptr || *text == '\0')
    return defaults::kTransactionTimeout;
  if (const auto parsed = parseLimit(text); parsed.has_value())
    return *parsed;
  static std::once_flag warned;
  std::call_once(warned, [text] { std::fputs(badLimitWarning(text).c_str(), stderr); });
  return defaults::kTransactionTimeout;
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
  if (const auto own = transactionTimeLimit(); own.has_value())
    return *own;
  return environmentLimit();
}

}  // namespace quenda
