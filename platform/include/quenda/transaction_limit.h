// How long a transaction of this process may wait for its reply, when the program itself
// sets it. Without a setting the limit comes from QUENDA_TRANSACTION_TIMEOUT_MS, else 30 s. A
// setting applies to the connections opened after it, so a program sets it before it first reaches
// the registry (mardle does so for --timeout).
#pragma once

#include <chrono>
#include <optional>

namespace quenda {

// The limit that stands for "no limit": a century, which no deadline arithmetic overflows.
inline constexpr std::chrono::milliseconds kNoTransactionLimit = std::chrono::hours(24 * 365 * 100);

// Sets the limit for this process; nullopt gives the choice back to the environment. Values
// of zero or below mean no limit (kNoTransactionLimit). Thread-safe.
void setTransactionTimeLimit(std::optional<std::chrono::milliseconds> limit);

// What setTransactionTimeLimit set last, or nullopt.
std::optional<std::chrono::milliseconds> transactionTimeLimit();

// The limit this process's transactions run under: the program's setting, else the
// environment's (QUENDA_TRANSACTION_TIMEOUT_MS, read on each call; an unusable value is warned
// about once on standard error and ignored), else 30 s. A handler that waits on a
// descriptor its caller passed waits no longer than that: past it the caller has given up.
std::chrono::milliseconds transactionTimeLimitInEffect();

}  // namespace quenda
