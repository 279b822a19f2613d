// The strict operand readers. std::from_chars reads numbers the same in every locale; a
// leading '+' is taken here because from_chars does not take one.
#include "commands/typed_operands.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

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
  return parseWhole(text, value);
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
