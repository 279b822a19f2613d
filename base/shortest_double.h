// The shortest decimal text of a double that reads back as the same double, written with the
// C library's correctly rounded conversions: "2.5", "1e+100", "0.001", "-0", "inf", "-nan".
// Fixed or scientific notation, whichever is shorter, fixed on a tie. The C library's
// converters are in every program already, and the standard library's dedicated shortest
// formatter would add about 170 KB of code and tables to each binary that prints a double.
// Independent of the process's locale.
#pragma once

#include <locale.h>

#include <cstddef>

namespace quenda {

// Room for the longest text formatShortest writes ("-2.2250738585072014e-308" is 24).
inline constexpr size_t kShortestDoubleCapacity = 32;

// Writes the text of value into text (at least kShortestDoubleCapacity bytes, not
// NUL-terminated) and returns its length.
size_t formatShortest(double value, char* text);

// The C library's "C" locale, for the *_l conversions that must not follow the process's.
locale_t cNumericLocale();

}  // namespace quenda
