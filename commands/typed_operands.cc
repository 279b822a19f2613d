// The strict operand readers. std::from_chars reads integers the same in every locale; a
// leading '+' is taken here because from_chars does not take one. Doubles go through the C
// library's strtod in its "C" locale, held to the same strictness: the standard library's
// floating-point reader would add 36 KB to mardle for what strtod already does.
#include "commands/typed_operands.h"

#include <errno.h>
#include <stdlib.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/shortest_double.h"

namespace mardle {
namespace {

// Reads the whole of text as one number, or fails.
template <typename Number>
bool parseWhole(const char* text, Number* value) {
  if (text == nullptr)
    return false;
  const char* end = text + std::strlen(text);
  // A '+' must be followed by the number itself, never by another sign.
  if (*text == '+' && text[1] != '-')
    ++text;
  Number parsed{};
  const auto [stop, error] = std::from_chars(text, end, parsed);
  if (error != std::errc() || stop != end || text == end)
    return false;
  *value = parsed;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parseInt64(const char* text, int64_t* value) {
  return parseWhole(text, value);
}

bool parseDouble(const char* text, double* value) {
  if (text == nullptr)
    return false;
  // A '+' may open the number as for the integers; then nothing strtod would skip or widen:
  // no space, no second sign, no hexadecimal form.
  if (*text == '+' && text[1] != '-')
    ++text;
  const char* digits = *text == '-' ? text + 1 : text;
  // Nor nan(...), whose characters in brackets strtod turns into bits of the payload.
  if (*digits == '\0' || *digits == '+' || *digits == '-' ||
      std::isspace(static_cast<unsigned char>(*digits)) ||
      (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ||
      std::strchr(digits, '(') != nullptr)
    return false;
  errno = 0;
  char* stop = nullptr;
  const double parsed = ::strtod_l(text, &stop, quenda::cNumericLocale());
  if (stop == text || *stop != '\0')
    return false;
  // Out of range: beyond the largest double, or so small that it reads as zero (a subnormal
  // result is kept).
  if (errno == ERANGE && (std::isinf(parsed) || parsed == 0))
    return false;
  *value = parsed;
  return true;
}

bool parseBool(const char* text, bool* value) {
  if (text == nullptr)
    return false;
  if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
    *value = text[0] == 't';
    return true;
  }
  return false;
}

bool parseHexBytes(const char* text, std::vector<uint8_t>* bytes) {
  if (text == nullptr)
    return false;
  const size_t length = std::strlen(text);
  if (length % 2 != 0)
    return false;
  std::vector<uint8_t> parsed;
  parsed.reserve(length / 2);
  for (size_t i = 0; i < length; i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    parsed.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  *bytes = std::move(parsed);
  return true;
}

}  // namespace mardle
