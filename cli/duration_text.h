// Reading the DURATION of mardle's --timeout.
#pragma once

#include <chrono>
#include <optional>

#include "base/defaults.h"

namespace mardle {

// The longest DURATION accepted: a longer one is surely a typing error.
inline constexpr std::chrono::milliseconds kLongestDuration = quenda::defaults::kLongestTimeLimit;

// A whole decimal number followed by a unit, "ms", "s" or "m"; a number alone is seconds.
// "0" (in any unit) is zero, which stands for no limit. nullopt for anything else: no
// digits, a sign, white space, another unit, or more than kLongestDuration.
std::optional<std::chrono::milliseconds> parseDuration(const char* text);

}  // namespace mardle
