// formatShortest against the standard library's shortest formatter, which the tests may link:
// a table of the layouts' edges, then every power of two (where the rounding interval is
// lopsided) and a sweep of bit patterns.
#include "base/shortest_double.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace quenda {
namespace {

std::string shortest(double value) {
  char text[kShortestDoubleCapacity];
  return std::string(text, formatShortest(value, text));
}

std::string reference(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ptr);
}

TEST(ShortestDouble, LayoutEdges) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e100, "1e+100"},
      {0.001, "0.001"},   // a tie between layouts goes to fixed
      {0.0001, "1e-04"},  // scientific is shorter
      {123456, "123456"},
      {1e22, "1e+22"},
      {100, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortest(c.value), c.text) << c.text;
    EXPECT_EQ(shortest(c.value), reference(c.value)) << c.text;
  }
}

TEST(ShortestDouble, EveryPowerOfTwoMatchesTheStandardFormatter) {
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double value = std::ldexp(1.0, exponent);
    ASSERT_EQ(shortest(value), reference(value)) << exponent;
  }
}

TEST(ShortestDouble, BitPatternSweepMatchesTheStandardFormatter) {
  std::mt19937_64 random(15);
  for (int i = 0; i < 50000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (std::isnan(value))
      continue;  // payloads aside, covered by the table
    ASSERT_EQ(shortest(value), reference(value)) << std::bit_cast<uint64_t>(value);
  }
  // Short decimals, where the fewest digits are few.
  for (int i = -100000; i <= 100000; i += 7) {
    const double value = i / 1000.0;
    ASSERT_EQ(shortest(value), reference(value)) << i;
  }
}

}  // namespace
}  // namespace quenda
