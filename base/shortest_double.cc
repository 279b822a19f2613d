// formatShortest: the fewest significant digits that read back as the value, found by
// asking printf for 1, 2, ... 17 digits; then the shorter of the fixed and scientific layouts.
#include "base/shortest_double.h"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quenda {

locale_t cNumericLocale() {
  // The C library hands out its built-in "C" locale for this without allocating.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return c_locale;
}

namespace {

// The significant digits of a finite nonzero magnitude and the decimal exponent of the first.
struct Decimal {
  char digits[24];
  int count = 0;
  int exponent = 0;
};

bool readsBackAs(const char* text, double value) {
  return ::strtod_l(text, nullptr, cNumericLocale()) == value;
}

// Splits "d.ddde[+-]X" into digits and exponent; the decimal point is whatever the locale
// writes, so everything that is not a digit before the 'e' is skipped.
Decimal splitScientific(const char* text) {
  Decimal decimal;
  const char* c = text;
  for (; *c != 'e'; ++c) {
    if (*c >= '0' && *c <= '9')
      decimal.digits[decimal.count++] = *c;
  }
  decimal.exponent = std::atoi(c + 1);
  while (decimal.count > 1 && decimal.digits[decimal.count - 1] == '0')
    --decimal.count;
  return decimal;
}

// printf's nearest decimal of `count` digits can miss the value's rounding interval where that
// interval is lopsided (next to a power of two) while its neighbour one unit away is inside.
bool neighbourReadsBack(double magnitude, int count, char* text) {
  const int precision = count - 1;
  std::snprintf(text, kShortestDoubleCapacity, "%.*e", precision, magnitude);
  Decimal nearest = splitScientific(text);
  // Back to exactly `count` digits (splitScientific trimmed trailing zeros).
  while (nearest.count < count)
    nearest.digits[nearest.count++] = '0';
  uint64_t mantissa = 0;
  for (int i = 0; i < count; ++i)
    mantissa = mantissa * 10 + static_cast<uint64_t>(nearest.digits[i] - '0');
  for (const int64_t step : {-1, 1}) {
    const uint64_t candidate = mantissa + static_cast<uint64_t>(step);
    std::snprintf(text, kShortestDoubleCapacity, "%llue%d",
                  static_cast<unsigned long long>(candidate), nearest.exponent - precision);
    const std::string digits = std::to_string(candidate);
    if (static_cast<int>(digits.size()) == count && readsBackAs(text, magnitude)) {
      std::snprintf(text, kShortestDoubleCapacity, "%c.%se%d", digits[0], digits.c_str() + 1,
                    nearest.exponent);
      return true;
    }
  }
  return false;
}

Decimal shortestDigits(double magnitude) {
  char text[kShortestDoubleCapacity];
  for (int count = 1; count < 17; ++count) {
    std::snprintf(text, sizeof(text), "%.*e", count - 1, magnitude);
    if (readsBackAs(text, magnitude) || neighbourReadsBack(magnitude, count, text))
      return splitScientific(text);
  }
  std::snprintf(text, sizeof(text), "%.16e", magnitude);
  return splitScientific(text);
}

size_t append(char* text, size_t at, const char* piece, size_t length) {
  std::memcpy(text + at, piece, length);
  return at + length;
}

}  // namespace

size_t formatShortest(double value, char* text) {
  size_t length = 0;
  if (std::signbit(value))
    text[length++] = '-';
  const double magnitude = std::fabs(value);
  if (std::isnan(value))
    return append(text, length, "nan", 3);
  if (std::isinf(value))
    return append(text, length, "inf", 3);
  if (magnitude == 0)
    return append(text, length, "0", 1);

  const Decimal decimal = shortestDigits(magnitude);
  // Scientific: d[.ddd]e±XX, at least two exponent digits.
  char scientific[kShortestDoubleCapacity];
  size_t scientific_length = 0;
  scientific[scientific_length++] = decimal.digits[0];
  if (decimal.count > 1) {
    scientific[scientific_length++] = '.';
    scientific_length =
        append(scientific, scientific_length, decimal.digits + 1, decimal.count - 1);
  }
  scientific_length += static_cast<size_t>(
      std::snprintf(scientific + scientific_length, sizeof(scientific) - scientific_length,
                    "e%c%02d", decimal.exponent < 0 ? '-' : '+', std::abs(decimal.exponent)));

  // Fixed: every digit, with zeros before or after as the exponent places them.
  // A whole number is written with all its digits, exactly, as printf("%.0f") does.
  const int integer_digits = decimal.exponent + 1;
  char whole[320];
  size_t fixed_length = 0;
  if (integer_digits <= 0) {
    fixed_length = 2 + static_cast<size_t>(-integer_digits + decimal.count);
  } else if (integer_digits >= decimal.count) {
    fixed_length = static_cast<size_t>(std::snprintf(whole, sizeof(whole), "%.0f", magnitude));
  } else {
    fixed_length = static_cast<size_t>(decimal.count + 1);
  }

  if (scientific_length < fixed_length)
    return append(text, length, scientific, scientific_length);
  // A fixed layout is never longer than the scientific one here, so it fits.
  if (integer_digits <= 0) {
    length = append(text, length, "0.", 2);
    for (int i = 0; i < -integer_digits; ++i)
      text[length++] = '0';
    return append(text, length, decimal.digits, decimal.count);
  }
  if (integer_digits >= decimal.count)
    return append(text, length, whole, fixed_length);
  length = append(text, length, decimal.digits, integer_digits);
  text[length++] = '.';
  return append(text, length, decimal.digits + integer_digits, decimal.count - integer_digits);
}

}  // namespace quenda
