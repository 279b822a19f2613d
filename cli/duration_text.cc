// DURATION: digits, then a unit. Digits are read with from_chars, which takes no sign and no
// white space, and the bound is checked before the unit multiplies, so nothing overflows.
#include "cli/duration_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mardle {
namespace {

struct Unit {
  std::string_view suffix;
  int64_t milliseconds;
};

constexpr std::array<Unit, 4> kUnits = {{{"ms", 1}, {"s", 1000}, {"m", 60'000}, {"", 1000}}};

}  // namespace

std::optional<std::chrono::milliseconds> parseDuration(const char* text) {
  if (text == nullptr)
    return std::nullopt;
  const char* end = text + std::strlen(text);
  uint64_t number = 0;
  const auto [stop, error] = std::from_chars(text, end, number);
  if (stop == text || error != std::errc())
    return std::nullopt;
  const std::string_view suffix(stop, static_cast<size_t>(end - stop));
  for (const Unit& unit : kUnits) {
    if (unit.suffix != suffix)
      continue;
    const auto longest = static_cast<uint64_t>(kLongestDuration.count() / unit.milliseconds);
    if (number > longest)
      return std::nullopt;
    return std::chrono::milliseconds(static_cast<int64_t>(number) * unit.milliseconds);
  }
  return std::nullopt;
}

}  // namespace mardle
