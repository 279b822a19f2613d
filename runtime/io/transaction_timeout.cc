// The transaction time limit and its environment override.
#include "runtime/io/transaction_timeout.h"

#include <stdlib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/defaults.h"
#include "quenda/transaction_limit.h"

namespace quenda {
namespace {

// Upper bound for an accepted value; the warning quotes it too.
constexpr int64_t kLongestTimeoutMs = defaults::kLongestTimeLimit.count();
// Enough of a mistyped value to recognise it; the warning stays one short line.
constexpr size_t kShownValueBytes = 64;

}  // namespace

std::optional<std::chrono::milliseconds> parseTransactionTimeout(const char* text) {
  if (text == nullptr || *text == '\0')
    return std::nullopt;
  const char* end = text + std::strlen(text);
  int64_t value = 0;
  // from_chars takes a leading minus but no plus or spaces, and stop != end rejects trailing text,
  // so "1500" gives 1500 ms while "1500ms" and "0" give nullopt.
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value <= 0 || value > kLongestTimeoutMs)
    return std::nullopt;
  return std::chrono::milliseconds(value);
}

std::string badTransactionTimeoutWarning(std::string_view text) {
  std::string shown;
  for (const char byte : text.substr(0, kShownValueBytes)) {
    const auto code = static_cast<unsigned char>(byte);
    // Control bytes, bytes from 0x7f up, the quote and the backslash each become four characters
    // such as \x0a, which with the terminator fill escaped exactly.
    if (code < 0x20 || code >= 0x7f || byte == '"' || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", code);
      shown += escaped;
    } else {
      shown += byte;
    }
  }
  // The dots show that the value was cut at kShownValueBytes.
  if (text.size() > kShownValueBytes)
    shown += "...";
  return "quenda: ignoring QUENDA_TRANSACTION_TIMEOUT_MS=\"" + shown +
         "\": not a whole number of milliseconds from 1 to " + std::to_string(kLongestTimeoutMs) +
         "; using " + std::to_string(kDefaultTransactionTimeout.count()) + "\n";
}

std::chrono::milliseconds transactionTimeout() {
  // A limit the program chose outranks the environment.
  if (const auto chosen = transactionTimeLimit(); chosen.has_value())
    return *chosen;
  const char* text = ::secure_getenv(defaults::kTransactionTimeoutVariable);
  // An empty value counts as unset and draws no warning.
  if (text == nullptr || *text == '\0')
    return kDefaultTransactionTimeout;
  if (const auto parsed = parseTransactionTimeout(text); parsed.has_value())
    return *parsed;
  // Only the first unusable value in the process is reported; later calls fall back to the default
  // silently.
  static std::once_flag warned;
  std::call_once(warned,
                 [text] { std::fputs(badTransactionTimeoutWarning(text).c_str(), stderr); });
  return kDefaultTransactionTimeout;
}

}  // namespace quenda
