// Bytes as hex digits.
#include "base/hex_text.h"

namespace quenda {

// Each byte gives two digits, high half first: 0x4F becomes "4f", and an empty span gives an empty
// string.
std::string hexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace quenda
