// Strict readers for the operands of call's wider keywords (i64, f64, bool, bytes): each
// accepts exactly one value of its type and nothing around it, so a mistyped operand is an
// error instead of a guess. Pure functions, independent of the locale.
#pragma once

#include <cstdint>
#include <vector>

namespace mardle {

// Decimal, with an optional sign, within the int64 range: "-5", "+12", "9223372036854775807".
[[nodiscard]] bool parseInt64(const char* text, int64_t* value);

// A decimal or exponent form with an optional sign ("2.5", "-1e-3", ".5"), or inf, infinity
// and nan (not nan(...)); the decimal point is always '.'. A value beyond the double range, or
// so small that it would read as 0, is refused.
[[nodiscard]] bool parseDouble(const char* text, double* value);

// Exactly "true" or "false".
[[nodiscard]] bool parseBool(const char* text, bool* value);

// Two hex digits per byte, either case, nothing between them; "" is no bytes.
[[nodiscard]] bool parseHexBytes(const char* text, std::vector<uint8_t>* bytes);

}  // namespace mardle
