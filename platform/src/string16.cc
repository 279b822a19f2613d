// UTF-8 to UTF-16 decoding for String16. Only well-formed sequences decode: overlong forms,
// encoded surrogates and values past U+10FFFF are refused, and each byte that neither starts
// nor continues a well-formed sequence becomes one U+FFFD.
#include "quenda/string16.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace quenda {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

struct LeadByteRule {
  size_t length;  // 0: the byte starts no sequence
  uint8_t second_min;
  uint8_t second_max;
};

// The narrowed ranges of the second byte are what exclude overlongs (E0, F0), surrogates (ED)
// and code points past U+10FFFF (F4).
LeadByteRule ruleFor(uint8_t lead) {
  if (lead < 0x80)
    return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF)
    return {2, 0x80, 0xBF};
  if (lead == 0xE0)
    return {3, 0xA0, 0xBF};
  if (lead == 0xED)
    return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF)
    return {3, 0x80, 0xBF};
  if (lead == 0xF0)
    return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3)
    return {4, 0x80, 0xBF};
  if (lead == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The length of the well-formed sequence at bytes[start] and its code point; 0 when none.
size_t decodeSequence(std::string_view bytes, size_t start, char32_t* code_point) {
  const auto lead = static_cast<uint8_t>(bytes[start]);
  const LeadByteRule rule = ruleFor(lead);
  if (rule.length == 0 || bytes.size() - start < rule.length)
    return 0;
  if (rule.length == 1) {
    *code_point = lead;
    return 1;
  }
  const auto second = static_cast<uint8_t>(bytes[start + 1]);
  if (second < rule.second_min || second > rule.second_max)
    return 0;
  // The lead byte keeps 7 - length payload bits.
  char32_t value = lead & (0x7Fu >> rule.length);
  for (size_t i = 1; i < rule.length; ++i) {
    const auto next = static_cast<uint8_t>(bytes[start + i]);
    if ((next & 0xC0) != 0x80)
      return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  *code_point = value;
  return rule.length;
}

void appendCodePoint(std::u16string* out, char32_t code_point) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
    return;
  }
  const char32_t offset = code_point - 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

void String16::resizeForOverwrite(size_t length) {
  size_ = length;
  if (onHeap())
    std::construct_at(&storage_.heap, std::make_unique_for_overwrite<char16_t[]>(length + 1));
  mutableData()[length] = u'\0';
}

String16::String16(const char16_t* units, size_t length) : String16(Uninitialized{}, length) {
  if (length > 0)
    std::memcpy(mutableData(), units, length * sizeof(char16_t));
}

void String16::copyHeapUnits(const char16_t* units) {
  std::construct_at(&storage_.heap, std::make_unique_for_overwrite<char16_t[]>(size_ + 1));
  std::memcpy(storage_.heap.get(), units, (size_ + 1) * sizeof(char16_t));
}

String16& String16::operator=(const String16& other) {
  if (this != &other)
    *this = String16(other);
  return *this;
}

String16& String16::operator=(String16&& other) noexcept {
  if (this != &other) {
    release();
    takeFrom(other);
  }
  return *this;
}

String16::String16(const char* text)
    : String16(decodeUtf8(text == nullptr ? std::string_view() : std::string_view(text))) {}

String16 decodeUtf8(std::string_view bytes) {
  // Names and descriptors are ASCII: each byte is its unit, written straight into a string of
  // the right length, with no other string built first.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; })) {
    String16 text(String16::Uninitialized{}, bytes.size());
    char16_t* units = text.mutableData();
    for (size_t i = 0; i < bytes.size(); ++i)
      units[i] = static_cast<char16_t>(bytes[i]);
    return text;
  }
  std::u16string units;
  units.reserve(bytes.size());
  size_t position = 0;
  while (position < bytes.size()) {
    char32_t code_point = 0;
    const size_t length = decodeSequence(bytes, position, &code_point);
    if (length == 0) {
      units.push_back(kReplacementCharacter);
      ++position;
      continue;
    }
    appendCodePoint(&units, code_point);
    position += length;
  }
  return String16(units);
}

}  // namespace quenda
