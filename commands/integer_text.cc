// readInteger: the digits are accumulated as an unsigned magnitude clamped at the 64-bit
// limit of its sign, so no step can overflow.
#include "commands/integer_text.h"

#include <limits>

namespace mardle {
namespace {

bool isSpace(char c) {
  // The C locale's white space, which is what atoi skips in a program that sets no locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

int32_t readInteger(const char* text) {
  if (text == nullptr)
    return 0;
  while (isSpace(*text))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  constexpr uint64_t kLargestPositive = std::numeric_limits<int64_t>::max();
  const uint64_t limit = negative ? kLargestPositive + 1 : kLargestPositive;
  uint64_t magnitude = 0;
  for (; isDigit(*text); ++text) {
    const auto digit = static_cast<uint64_t>(*text - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  // Two's complement negation in unsigned arithmetic, then the low 32 bits; both conversions
  // are defined modulo 2^n.
  const uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

}  // namespace mardle
