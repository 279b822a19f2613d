// Reading integers from the command line (i32 operands, launch flags, transaction codes) the
// way atoi reads them, with a defined value for every input.
#pragma once

#include <cstdint>

namespace mardle {

// Skips leading white space, takes an optional sign, then decimal digits up to the first
// non-digit; no digits give 0. Never fails. A number outside the int32 range is read as a
// 64-bit value that saturates at the 64-bit limits, of which the low 32 bits are kept, so
// "4294967295" is -1 and "2147483648" is INT32_MIN: the value atoi gives on 64-bit glibc,
// without its undefined behaviour. Null reads as 0.
int32_t readInteger(const char* text);

}  // namespace mardle
