// The platform-wide limit on one transaction: how long a client waits for a reply before it
// gives up with kTimedOut. The program's own choice (quenda/transaction_limit.h) when it made
// one; else 30 s unless the environment variable QUENDA_TRANSACTION_TIMEOUT_MS holds a
// positive decimal number of milliseconds (read with secure_getenv, so a privileged process
// keeps the default). Read each time a connection is opened, so it applies per
// connection; thread-safe as long as nobody changes the environment concurrently. A value
// that is set but unusable gets one warning line on standard error per process.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/defaults.h"

namespace quenda {

inline constexpr std::chrono::milliseconds kDefaultTransactionTimeout =
    defaults::kTransactionTimeout;

// The value of the variable, or nullopt when it is missing, not a whole decimal number, not
// positive, or beyond a day (which is surely a typing error).
std::optional<std::chrono::milliseconds> parseTransactionTimeout(const char* text);

std::chrono::milliseconds transactionTimeout();

// The warning for an unusable value (its bytes shown with non-printable ones as \xHH).
std::string badTransactionTimeoutWarning(std::string_view text);

}  // namespace quenda
